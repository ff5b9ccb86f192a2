#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "HttpRequest.h"

namespace Common {

// Method, raw target, version and headers in the order received; the peer address is the connection's.
HttpRequest toHttpRequest(const boost::beast::http::request<boost::beast::http::empty_body>& message);

// "Expect: 100-continue" (any letter case of the value).
bool expectsContinue(const boost::beast::http::request<boost::beast::http::empty_body>& message);

}  // namespace Common
