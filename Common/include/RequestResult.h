#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Common {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Route result codes: 0 success; the rest map to HTTP statuses through toHttpStatus.
using ResultStatus = std::int32_t;

// What a route of either API returns; a route that is never reached leaves status 2.
struct RequestResult {
    ResultStatus status = 2;
    std::string body;     // JSON on success, plain text (adaptation layer) on failure
    HttpHeaders headers;  // appended after the standard ones
};

int toHttpStatus(ResultStatus status);

}  // namespace Common
