#include "KorvoHttpConnectionHandler.h"

#include "KorvoEventRequestHandler.h"
#include "KorvoEventSubscriptionHandler.h"
#include "KorvoHttpRequestHandler.h"
#include "KorvoIDGenerator.h"
#include "ParsedUrl.h"

namespace Common {

KorvoHttpConnectionHandler::KorvoHttpConnectionHandler(APIProvider api) : api(std::move(api)) {}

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
    if (segments.size() >= 2 && segments.back() == "sse") {
        std::make_shared<KorvoEventRequestHandler>(request, std::move(connection), weak_from_this())->start();
    } else if (std::find(segments.begin(), segments.end(), "subscriptions") != segments.end()) {
        std::make_shared<KorvoEventSubscriptionHandler>(request, std::move(connection), weak_from_this())->start();
    } else {
        std::make_shared<KorvoHttpRequestHandler>(request, std::move(connection), api)->start();
    }
}

Identifier KorvoHttpConnectionHandler::registerEventStream(const std::shared_ptr<KorvoEventRequestHandler>& stream)
{
    std::lock_guard guard(mutex);
    Identifier id;
    do {
        id = KorvoIDGenerator::generateRandomId();
    } while (eventStreams.count(id) != 0);
    eventStreams.emplace(id, stream);
    return id;
}

std::weak_ptr<KorvoEventRequestHandler> KorvoHttpConnectionHandler::findEventStream(const Identifier& id)
{
    std::lock_guard guard(mutex);
    const auto it = eventStreams.find(id);
    return it == eventStreams.end() ? std::weak_ptr<KorvoEventRequestHandler>() : it->second;
}

void KorvoHttpConnectionHandler::unregisterEventStream(const Identifier& id)
{
    std::shared_ptr<KorvoEventRequestHandler> released;  // dropped after the mutex
    std::lock_guard guard(mutex);
    if (auto it = eventStreams.find(id); it != eventStreams.end()) {
        released = std::move(it->second);
        eventStreams.erase(it);
    }
}

}  // namespace Common
