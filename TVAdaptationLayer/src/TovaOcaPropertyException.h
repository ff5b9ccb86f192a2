#pragma once

#include <exception>
#include <string>
#include <utility>

namespace TVAL {

// A binding failed to reach or use its object. Handlers read key and message directly and build
// their own texts from them, so the standard description stays empty.
class TovaOcaPropertyException : public std::exception {
public:
    TovaOcaPropertyException(std::string key, std::string message) : key(std::move(key)), message(std::move(message)) {}
    const char* what() const noexcept override { return ""; }

    const std::string key;
    const std::string message;
};

}  // namespace TVAL
