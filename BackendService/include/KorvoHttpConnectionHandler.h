#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "IBackendAPI.h"
#include "IHttpServiceConnectionHandler.h"
#include "KorvoIDGenerator.h"

namespace Common {

class KorvoEventRequestHandler;

// Serves the native API under "api": event streams (".../sse"), subscriptions of those streams
// (any "subscriptions" segment) and every other route. Keeps the registry of open native streams.
class KorvoHttpConnectionHandler : public IHttpServiceConnectionHandler,
                                   public std::enable_shared_from_this<KorvoHttpConnectionHandler> {
public:
    // The API is looked up per request: it belongs to the backend, which outlives every request.
    using APIProvider = std::function<IBackendAPI&()>;

    explicit KorvoHttpConnectionHandler(APIProvider api);

    bool accepts(const std::string& method, const std::string& destination) override;
    void createRequestHandler(const HttpRequest& request, std::shared_ptr<IHttpConnection> connection) override;

    // A new random identifier under which the stream is found; throws if the random source fails.
    Identifier registerEventStream(const std::shared_ptr<KorvoEventRequestHandler>& stream);
    std::weak_ptr<KorvoEventRequestHandler> findEventStream(const Identifier& id);
    void unregisterEventStream(const Identifier& id);

    IBackendAPI& getAPI() { return api(); }

private:
    APIProvider api;
    std::mutex mutex;
    std::map<Identifier, std::shared_ptr<KorvoEventRequestHandler>> eventStreams;  // guarded by mutex
};

}  // namespace Common
