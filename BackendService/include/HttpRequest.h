#pragma once

#include <cstdint>
#include <string>

#include "RequestResult.h"

namespace Common {

// A request as the server delivers it after the request line and headers; the body is read separately.
struct HttpRequest {
    std::string source;
    std::uint16_t sourcePort = 0;
    std::string method;
    std::string destination;  // raw request target, query included
    std::uint8_t httpVersionMajor = 1;
    std::uint8_t httpVersionMinor = 1;
    HttpHeaders headers;  // in the order received
    std::string body;     // left empty
};

}  // namespace Common
