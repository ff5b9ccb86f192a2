#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Common {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Route result codes: 0 success; the rest map to HTTP statuses through toHttpStatus. Codes without a
// name below answer 500.
using ResultStatus = std::int32_t;

namespace RouteStatus {
inline constexpr ResultStatus Ok = 0;                  // 200
inline constexpr ResultStatus PreconditionFailed = 1;  // 412
inline constexpr ResultStatus NotAllowed = 2;          // 405: not offered here; also a route never reached
inline constexpr ResultStatus NoEventStream = 3;       // 405: no open event stream by the named identifier
inline constexpr ResultStatus NotFound = 4;            // 404: unknown path, device, instance or object
inline constexpr ResultStatus UnknownVersion = 6;      // 404: the API version segment is not one we serve
inline constexpr ResultStatus BadRequest = 7;          // 400: malformed input
inline constexpr ResultStatus Failed = 8;              // 500: the system failed to do what was asked
}  // namespace RouteStatus

// What a route of either API returns; a route that is never reached leaves NotAllowed.
struct RequestResult {
    ResultStatus status = RouteStatus::NotAllowed;
    std::string body;     // JSON on success, plain text (adaptation layer) on failure
    HttpHeaders headers;  // appended after the standard ones
};

constexpr int toHttpStatus(ResultStatus status)
{
    switch (status) {
    case RouteStatus::Ok: return 200;
    case RouteStatus::PreconditionFailed: return 412;
    case RouteStatus::NotAllowed:
    case RouteStatus::NoEventStream: return 405;
    case RouteStatus::NotFound:
    case 5:  // no route answers it; it keeps the HTTP status of its neighbours
    case RouteStatus::UnknownVersion: return 404;
    case RouteStatus::BadRequest: return 400;
    default: return 500;
    }
}

}  // namespace Common
