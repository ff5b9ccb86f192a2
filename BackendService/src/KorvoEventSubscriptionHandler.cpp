/*
 * Handles subscription requests against an open event stream. The X-Korvo-Event-Connection-ID
 * header picks the stream from the registry. POST subscribes and DELETE unsubscribes that stream's
 * proxy through the backend API, passing the request body. Without a matching stream the answer is
 * NoEventStream, GET gets NotAllowed and other methods get BadRequest; error text is never sent.
 */
#include "KorvoEventSubscriptionHandler.h"

#include <stdexcept>

#include "KorvoEventRequestHandler.h"
#include "KorvoIDGenerator.h"

namespace Common {

KorvoEventSubscriptionHandler::KorvoEventSubscriptionHandler(HttpRequest request,
                                                             std::shared_ptr<IHttpConnection> connection,
                                                             std::weak_ptr<StreamRegistry> streams,
                                                             KorvoHttpRequestHandler::APIProvider api)
    : HttpServiceAsyncRequestHandler(std::move(request), std::move(connection)),
      streams(std::move(streams)),
      api(std::move(api))
{
}

bool KorvoEventSubscriptionHandler::readsOptionalBody(const std::string& method) const
{
    // Lets a DELETE carry a body, which is read when Content-Length is set.
    return method == "DELETE";
}

void KorvoEventSubscriptionHandler::handleRequest()
{
    RequestResult result;
    result.status = RouteStatus::NoEventStream;
    responseBody.clear();

    std::shared_ptr<KorvoEventRequestHandler> stream;
    for (const auto& [name, value] : getRequest().headers) {
        // The header name is compared exactly, so a differently cased name is ignored; only the
        // first matching header is examined.
        if (name != "X-Korvo-Event-Connection-ID") continue;
        try {
            if (auto registry = streams.lock()) stream = registry->find(KorvoIDGenerator::parseId(value)).lock();
        } catch (const std::invalid_argument&) {
            // Not an identifier: answered like a missing one.
        }
        break;
    }

    if (stream) {
        const auto& method = getRequest().method;
        const auto& target = getRequest().destination;
        if (method == "GET") {
            result.status = RouteStatus::NotAllowed;
        } else if (method == "POST") {
            result = api().handleSubscribe(target, requestBody, stream->getProxy());
        } else if (method == "DELETE") {
            result = api().handleUnsubscribe(target, requestBody, stream->getProxy());
        } else {
            result.status = RouteStatus::BadRequest;
        }
    }
    respond(result, false);
}

}  // namespace Common
