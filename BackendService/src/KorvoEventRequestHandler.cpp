/*
 * Serves an event stream. handleRequest() registers the handler in the shared stream registry
 * under a new connection id, then opens the stream with that id in a header and in a greeting
 * event. Events arrive through a proxy that holds the handler only weakly, so a subscription
 * elsewhere never keeps a closed stream alive. Each event is serialised to JSON and queued under
 * its name, and unregisterStream() removes the registry entry again.
 */
#include "KorvoEventRequestHandler.h"

#include <nlohmann/json.hpp>

#include "HttpHeaderSets.h"
#include "JSONSerializer.h"
#include "JSONSerializerException.h"
#include "KorvoIDGenerator.h"
#include "Logger.h"

namespace Common {

void KorvoEventRequestHandler::KorvoEventProxy::handleEvent(std::weak_ptr<IEvent> event)
{
    if (auto target = stream.lock()) target->handleEvent(std::move(event));
}

KorvoEventRequestHandler::KorvoEventRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                                                   std::weak_ptr<StreamRegistry> streams)
    : EventStreamRequestHandler(std::move(request), std::move(connection)), streams(std::move(streams))
{
}

std::shared_ptr<KorvoEventRequestHandler::KorvoEventProxy> KorvoEventRequestHandler::getProxy()
{
    return proxy;
}

void KorvoEventRequestHandler::handleRequest()
{
    auto self = std::static_pointer_cast<KorvoEventRequestHandler>(shared_from_this());
    // The proxy is made before the registry check, so getProxy() returns a value even when the
    // service is stopping.
    proxy = std::make_shared<KorvoEventProxy>(self);
    auto registry = streams.lock();
    if (!registry) return;  // the service is stopping

    std::lock_guard guard(streamMutex);
    try {
        connectionId = registry->add(self);
    } catch (const std::exception& e) {
        KORVO_LOG(Error) << "Event stream not opened, no connection identifier: " << e.what();
        auto headers = makeCorsHeaders();
        headers.emplace_back("Content-Length", "0");
        getConnection()->setStatus(500);
        getConnection()->setHeaders(headers);
        return;
    }
    const std::string id = KorvoIDGenerator::toString(connectionId);
    auto headers = makeCorsHeaders();
    appendHeaders(headers, makeEventStreamHeaders());
    headers.emplace_back("X-Korvo-Event-Connection-ID", id);
    const nlohmann::json greeting = {{"KorvoEventConnectionID", id}, {"Greeting", "Welcome!"}};
    // "retry: 3000" tells the client to reconnect after 3000 ms. The greeting is the first data
    // event, with its keys sorted as Greeting, then KorvoEventConnectionID.
    openStream(headers, std::string("\n\n") + "retry: " + "3000" + "\n\n" + "data: " + greeting.dump() + "\n\n");
}

void KorvoEventRequestHandler::handleEvent(std::weak_ptr<IEvent> event)
{
    const auto locked = event.lock();
    if (!locked) return;
    std::string data;
    try {
        Serialization::JSONSerializer serializer;
        locked->Accept(serializer);
        // The replace error handler substitutes invalid UTF-8 instead of throwing, so bad text
        // inside an event does not stop it being sent.
        data = serializer.getJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const Serialization::JSONSerializerException& e) {
        // Sent all the same, with empty data.
        KORVO_LOG(Debug) << "Event '" << locked->getName() << "' not rendered, code " << e.code;
    }
    queueEvent(locked->getName(), data);
}

void KorvoEventRequestHandler::unregisterStream()
{
    // Without a registry there is no entry left to remove.
    if (auto registry = streams.lock()) registry->remove(connectionId);
}

}  // namespace Common
