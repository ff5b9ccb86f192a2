#pragma once

#include <memory>

#include "EventStreamRegistry.h"
#include "HttpServiceAsyncRequestHandler.h"
#include "KorvoHttpRequestHandler.h"

namespace Common {

class KorvoEventRequestHandler;

// Subscribes (POST) or unsubscribes (DELETE) the open native event stream named by the
// "X-Korvo-Event-Connection-ID" header.
class KorvoEventSubscriptionHandler : public HttpServiceAsyncRequestHandler {
public:
    using StreamRegistry = EventStreamRegistry<KorvoEventRequestHandler>;

    KorvoEventSubscriptionHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                                  std::weak_ptr<StreamRegistry> streams, KorvoHttpRequestHandler::APIProvider api);
    void handleRequest() override;

protected:
    // A DELETE may name the event to end in its body.
    bool readsOptionalBody(const std::string& method) const override;

private:
    std::weak_ptr<StreamRegistry> streams;
    KorvoHttpRequestHandler::APIProvider api;
};

}  // namespace Common
