#pragma once

#include <functional>
#include <memory>

#include "EventStreamRegistry.h"
#include "IHttpServiceConnectionHandler.h"
#include "KorvoHttpRequestHandler.h"

namespace Common {

class KorvoEventRequestHandler;

// Serves the native API under "api": event streams (".../sse"), subscriptions of those streams
// (any "subscriptions" segment) and every other route, each by a request handler of its own.
class KorvoHttpConnectionHandler : public IHttpServiceConnectionHandler {
public:
    using APIProvider = KorvoHttpRequestHandler::APIProvider;
    using StreamRegistry = EventStreamRegistry<KorvoEventRequestHandler>;

    explicit KorvoHttpConnectionHandler(APIProvider api);

    bool accepts(const std::string& method, const std::string& destination) override;
    void createRequestHandler(const HttpRequest& request, std::shared_ptr<IHttpConnection> connection) override;

    // The open native streams, by their event connection identifiers.
    StreamRegistry& eventStreams() { return *streams; }

private:
    APIProvider api;
    std::shared_ptr<StreamRegistry> streams;
};

}  // namespace Common
