#pragma once

#include <stdexcept>
#include <string>

namespace TVAL {

// The route does not exist.
class URLNotFoundException : public std::exception {};

// The route exists but does not offer the operation.
class UnsupportedOperationException : public std::exception {};

// Any failure inside a route; its message reaches the client.
class InternalErrorException : public std::runtime_error {
public:
    explicit InternalErrorException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace TVAL
