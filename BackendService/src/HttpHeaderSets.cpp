/*
 * Builds the fixed header lists that responses use (CORS permissions, content type and length,
 * event-stream settings) and offers a case-insensitive lookup and an append on such lists.
 */
#include "HttpHeaderSets.h"

#include <algorithm>

#include <boost/algorithm/string/predicate.hpp>

namespace Common {

HttpHeaders makeCorsHeaders()
{
    return {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "OPTIONS,PUT,GET,POST,DELETE"},
        {"Access-Control-Allow-Headers", "Origin, X-Requested-With, Content-Type, Accept, Key, X-Korvo-Event-Connection-ID"},
        {"Access-Control-Expose-Headers", "*"},
    };
}

HttpHeaders makeContentHeaders(const std::string& type, std::size_t length)
{
    return {{"Content-Type", type}, {"Content-Length", std::to_string(length)}};
}

HttpHeaders makeJsonContentHeaders(std::size_t length)
{
    return makeContentHeaders("application/json", length);
}

HttpHeaders makeTextContentHeaders(std::size_t length)
{
    return makeContentHeaders("text/plain charset=UTF-8", length);
}

HttpHeaders makeEventStreamHeaders()
{
    // Caching, compression and proxy buffering are turned off so each event frame reaches the
    // client as written.
    return {{"Content-Type", "text/event-stream"},
            {"Cache-Control", "no-cache"},
            {"Connection", "keep-alive"},
            {"Content-Encoding", "identity"},
            {"X-Accel-Buffering", "no"}};
}

bool hasHeader(const HttpHeaders& headers, const std::string& name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
        // Names compare regardless of case, as HTTP header names do; values are ignored.
        return boost::algorithm::iequals(header.first, name);
    });
}

void appendHeaders(HttpHeaders& to, const HttpHeaders& more)
{
    // Duplicates are kept, appended after the existing entries.
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace Common
