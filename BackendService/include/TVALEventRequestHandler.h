#pragma once

#include <memory>
#include <mutex>

#include "EventStreamRegistry.h"
#include "EventStreamRequestHandler.h"
#include "Identifier.h"

namespace TVAL {
class TVAdaptationLayer;
}

namespace Common {

// The user interface's event stream: the layer's events, each as a frame with an empty name. The
// stream opened last receives them; an older one stays open but silent.
class TVALEventRequestHandler : public EventStreamRequestHandler {
public:
    using StreamRegistry = EventStreamRegistry<TVALEventRequestHandler>;

    // What the layer holds as its event sink: forwards to the stream while it exists.
    class UpdateEventProxy : public IEventHandler {
    public:
        explicit UpdateEventProxy(std::weak_ptr<TVALEventRequestHandler> stream) : stream(std::move(stream)) {}
        void handleEvent(std::weak_ptr<IEvent> event) override;

    private:
        std::weak_ptr<TVALEventRequestHandler> stream;
    };

    TVALEventRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                            std::shared_ptr<TVAL::TVAdaptationLayer> layer, std::weak_ptr<StreamRegistry> streams);

    void handleRequest() override;
    void handleEvent(std::weak_ptr<IEvent> event) override;

protected:
    void unregisterStream() override;
    void onFrameQueued(const std::string& frame) override;

private:
    std::shared_ptr<TVAL::TVAdaptationLayer> layer;
    std::weak_ptr<StreamRegistry> streams;
    std::shared_ptr<UpdateEventProxy> proxy;  // set before the stream is registered
    std::mutex registrationMutex;
    bool registered = false;  // guarded by registrationMutex
    Identifier streamId{};    // guarded by registrationMutex
};

}  // namespace Common
