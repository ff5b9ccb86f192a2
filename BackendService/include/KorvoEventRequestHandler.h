#pragma once

#include <memory>

#include "EventStreamRegistry.h"
#include "EventStreamRequestHandler.h"
#include "Identifier.h"

namespace Common {

// The native event stream: registered under a random connection identifier, which clients name in
// their subscription requests; carries the events subscribed for it, rendered as JSON.
class KorvoEventRequestHandler : public EventStreamRequestHandler {
public:
    // What subscriptions hold: forwards to the stream while it exists.
    class KorvoEventProxy : public IEventHandler {
    public:
        explicit KorvoEventProxy(std::weak_ptr<KorvoEventRequestHandler> stream) : stream(std::move(stream)) {}
        void handleEvent(std::weak_ptr<IEvent> event) override;

    private:
        std::weak_ptr<KorvoEventRequestHandler> stream;
    };

    using StreamRegistry = EventStreamRegistry<KorvoEventRequestHandler>;

    // The stream registers itself in `streams` under its event connection identifier.
    KorvoEventRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                             std::weak_ptr<StreamRegistry> streams);

    void handleRequest() override;
    void handleEvent(std::weak_ptr<IEvent> event) override;

    const Identifier& getConnectionId() const { return connectionId; }
    std::shared_ptr<KorvoEventProxy> getProxy();

protected:
    void unregisterStream() override;

private:
    std::weak_ptr<StreamRegistry> streams;
    Identifier connectionId{};  // set once, before the stream is visible to others
    std::shared_ptr<KorvoEventProxy> proxy;
};

}  // namespace Common
