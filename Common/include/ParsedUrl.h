#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace Common {

struct ParsedUrl {
    std::vector<std::string> pathSegments;                         // non-empty pieces between "/", not decoded
    std::unordered_map<std::string, std::string> queryParameters;  // a repeated key keeps its last value
};

// Splits a request target at its last "?"; the query at "&", each piece at its last "=".
ParsedUrl parseUrl(const std::string& destination);

}  // namespace Common
