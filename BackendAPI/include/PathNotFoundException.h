#pragma once

#include <exception>

namespace BackendAPI {

// A subscription path the API does not know.
class PathNotFoundException : public std::exception {};

}  // namespace BackendAPI
