#include "TVALEventRequestHandler.h"

#include "HttpHeaderSets.h"
#include "Logger.h"
#include "TVALEvent.h"
#include "TVAdaptationLayer.h"

namespace Common {

void TVALEventRequestHandler::UpdateEventProxy::handleEvent(std::weak_ptr<IEvent> event)
{
    if (auto target = stream.lock()) target->handleEvent(std::move(event));
}

TVALEventRequestHandler::TVALEventRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                                                 std::shared_ptr<TVAL::TVAdaptationLayer> layer,
                                                 std::weak_ptr<StreamRegistry> streams)
    : EventStreamRequestHandler(std::move(request), std::move(connection)),
      layer(std::move(layer)),
      streams(std::move(streams))
{
}

void TVALEventRequestHandler::handleRequest()
{
    auto self = std::static_pointer_cast<TVALEventRequestHandler>(shared_from_this());
    proxy = std::make_shared<UpdateEventProxy>(self);
    auto headers = makeCorsHeaders();
    appendHeaders(headers, makeEventStreamHeaders());
    headers.emplace_back("Transfer-Encoding", "identity");
    // The greeting goes out once the stream receives the layer's events: a client that saw it and then
    // made a request gets that request's events.
    {
        std::lock_guard guard(streamMutex);
        holdStream(headers, std::string("\n\n") + "retry: " + "3000" + "\n\n" + "data: Bienvenue!" + "\n\n");
    }
    auto registry = streams.lock();
    if (registry) {
        // Not under the stream's mutex: attaching takes the model mutex, which emitters hold while they
        // queue events on this stream.
        const std::weak_ptr<IEventHandler> sink = proxy;
        const auto id = registry->add(self, [&] { layer->attachEventSink(sink); });
        std::lock_guard guard(registrationMutex);
        streamId = id;
        registered = true;
    }
    {
        std::lock_guard guard(streamMutex);
        startStream();
    }
    if (!registry) return;  // the service is stopping
    // The stream may have ended while it was being registered; then nothing undid the registration.
    if (hasEnded()) unregisterStream();
}

void TVALEventRequestHandler::handleEvent(std::weak_ptr<IEvent> event)
{
    const auto locked = event.lock();
    if (!locked) return;
    const auto* adaptation = dynamic_cast<const TVAL::TVALEvent*>(locked.get());
    queueEvent(locked->getName(), adaptation ? adaptation->getText() : std::string());
}

void TVALEventRequestHandler::onFrameQueued(const std::string& frame)
{
    KORVO_LOG(Debug) << "Queue Event: '" << frame << "'.";
}

void TVALEventRequestHandler::unregisterStream()
{
    Identifier id;
    {
        std::lock_guard guard(registrationMutex);
        if (!registered) return;  // registration will see that the stream ended
        id = streamId;
    }
    const std::weak_ptr<IEventHandler> sink = proxy;
    if (auto registry = streams.lock()) registry->remove(id, [&] { layer->detachEventSink(sink); });
}

}  // namespace Common
