#include "KorvoEventSubscriptionHandler.h"

#include <stdexcept>

#include "KorvoEventRequestHandler.h"
#include "KorvoHttpConnectionHandler.h"
#include "KorvoIDGenerator.h"

namespace Common {

KorvoEventSubscriptionHandler::KorvoEventSubscriptionHandler(HttpRequest request,
                                                             std::shared_ptr<IHttpConnection> connection,
                                                             std::weak_ptr<KorvoHttpConnectionHandler> connectionHandler)
    : HttpServiceAsyncRequestHandler(std::move(request), std::move(connection)),
      connectionHandler(std::move(connectionHandler))
{
}

bool KorvoEventSubscriptionHandler::readsOptionalBody(const std::string& method) const
{
    return method == "DELETE";
}

void KorvoEventSubscriptionHandler::handleRequest()
{
    RequestResult result;
    result.status = 3;
    responseBody.clear();

    std::shared_ptr<KorvoEventRequestHandler> stream;
    auto handler = connectionHandler.lock();
    for (const auto& [name, value] : getRequest().headers) {
        if (name != "X-Korvo-Event-Connection-ID") continue;
        try {
            if (handler) stream = handler->findEventStream(KorvoIDGenerator::parseId(value)).lock();
        } catch (const std::invalid_argument&) {
            // Not an identifier: answered like a missing one.
        }
        break;
    }

    if (stream) {
        const auto& method = getRequest().method;
        const auto& target = getRequest().destination;
        if (method == "GET") {
            result.status = 2;
        } else if (method == "POST") {
            result = handler->getAPI().handleSubscribe(target, requestBody, stream->getProxy());
        } else if (method == "DELETE") {
            result = handler->getAPI().handleUnsubscribe(target, requestBody, stream->getProxy());
        } else {
            result.status = 7;
        }
    }
    respond(result, false);
}

}  // namespace Common
