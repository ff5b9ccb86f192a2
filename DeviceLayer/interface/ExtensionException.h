#pragma once

#include <stdexcept>
#include <string>

namespace Common {

// The general failure of a device extension.
class ExtensionException : public std::runtime_error {
public:
    ExtensionException() : std::runtime_error("Extension error.") {}
    explicit ExtensionException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace Common
