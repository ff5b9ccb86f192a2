/*
 * Converts a header-only Beast request into the service's own HttpRequest, and detects whether the
 * client sent Expect: 100-continue; neither function reads a body.
 */
#include "HttpRequestConversion.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

namespace Common {

HttpRequest toHttpRequest(const boost::beast::http::request<boost::beast::http::empty_body>& message)
{
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.destination = std::string(message.target());
    // Beast stores the version as major*10+minor, so 11 splits into 1 and 1, and 10 into 1 and 0.
    request.httpVersionMajor = static_cast<std::uint8_t>(message.version() / 10);
    request.httpVersionMinor = static_cast<std::uint8_t>(message.version() % 10);
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    return request;
}

bool expectsContinue(const boost::beast::http::request<boost::beast::http::empty_body>& message)
{
    const auto expect = message.find(boost::beast::http::field::expect);
    return expect != message.end() && boost::beast::iequals(expect->value(), "100-continue");
}

}  // namespace Common
