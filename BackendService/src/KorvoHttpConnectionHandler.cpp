/*
 * Claims GET, DELETE, PUT and POST requests whose path starts with 'api' and creates a handler for
 * each one. All handlers made here share one stream registry, so subscription requests can find
 * the streams opened through the sse path.
 */
#include "KorvoHttpConnectionHandler.h"

#include <algorithm>

#include "KorvoEventRequestHandler.h"
#include "KorvoEventSubscriptionHandler.h"
#include "KorvoHttpRequestHandler.h"
#include "ParsedUrl.h"

namespace Common {

KorvoHttpConnectionHandler::KorvoHttpConnectionHandler(APIProvider api)
    : api(std::move(api)), streams(std::make_shared<StreamRegistry>())
{
}

bool KorvoHttpConnectionHandler::accepts(const std::string& method, const std::string& destination)
{
    if (method != "GET" && method != "DELETE" && method != "PUT" && method != "POST") return false;
    const auto segments = parseUrl(destination).pathSegments;
    return !segments.empty() && segments.front() == "api";
}

void KorvoHttpConnectionHandler::createRequestHandler(const HttpRequest& request,
                                                      std::shared_ptr<IHttpConnection> connection)
{
    const auto segments = parseUrl(request.destination).pathSegments;
    // The sse check comes first. For example, /api/events/sse opens a stream, /api/x/subscriptions
    // goes to the subscription handler, and anything else goes to the plain API handler.
    if (segments.size() >= 2 && segments.back() == "sse") {
        std::make_shared<KorvoEventRequestHandler>(request, std::move(connection), streams)->start();
    } else if (std::find(segments.begin(), segments.end(), "subscriptions") != segments.end()) {
        std::make_shared<KorvoEventSubscriptionHandler>(request, std::move(connection), streams, api)->start();
    } else {
        std::make_shared<KorvoHttpRequestHandler>(request, std::move(connection), api)->start();
    }
}

}  // namespace Common
