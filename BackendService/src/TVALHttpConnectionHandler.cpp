/*
 * Routes requests whose first path segment is "tval" to a per-request handler that shares this
 * object's adaptation layer. accepts filters by method and path, and createRequestHandler then
 * picks an event-stream handler or a plain request handler. Every stream opened here shares the
 * one registry made in the constructor.
 */
#include "TVALHttpConnectionHandler.h"

#include "ParsedUrl.h"
#include "TVALEventRequestHandler.h"
#include "TVALHttpRequestHandler.h"

namespace Common {

TVALHttpConnectionHandler::TVALHttpConnectionHandler(std::shared_ptr<TVAL::TVAdaptationLayer> layer)
    : layer(std::move(layer)), streams(std::make_shared<StreamRegistry>())
{
}

bool TVALHttpConnectionHandler::accepts(const std::string& method, const std::string& destination)
{
    if (method != "GET" && method != "DELETE" && method != "PUT" && method != "POST") return false;
    const auto segments = parseUrl(destination).pathSegments;
    return !segments.empty() && segments.front() == "tval";
}

void TVALHttpConnectionHandler::createRequestHandler(const HttpRequest& request,
                                                     std::shared_ptr<IHttpConnection> connection)
{
    const auto segments = parseUrl(request.destination).pathSegments;
    // /tval/sse opens an event stream. /tval alone has one segment, so it goes to the plain
    // handler even though "tval" is also its last segment.
    if (segments.size() >= 2 && segments.back() == "sse") {
        std::make_shared<TVALEventRequestHandler>(request, std::move(connection), layer, streams)->start();
    } else {
        std::make_shared<TVALHttpRequestHandler>(request, std::move(connection), layer)->start();
    }
}

}  // namespace Common
