#pragma once

#include <memory>

#include "HttpServiceAsyncRequestHandler.h"

namespace Common {

class KorvoHttpConnectionHandler;

// Subscribes (POST) or unsubscribes (DELETE) the open native event stream named by the
// "X-Korvo-Event-Connection-ID" header.
class KorvoEventSubscriptionHandler : public HttpServiceAsyncRequestHandler {
public:
    KorvoEventSubscriptionHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                                  std::weak_ptr<KorvoHttpConnectionHandler> connectionHandler);
    void handleRequest() override;

protected:
    // A DELETE may name the event to end in its body.
    bool readsOptionalBody(const std::string& method) const override;

private:
    std::weak_ptr<KorvoHttpConnectionHandler> connectionHandler;
};

}  // namespace Common
