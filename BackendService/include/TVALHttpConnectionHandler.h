#pragma once

#include <memory>

#include "EventStreamRegistry.h"
#include "IHttpServiceConnectionHandler.h"

namespace TVAL {
class TVAdaptationLayer;
}

namespace Common {

class TVALEventRequestHandler;

// Serves the user interface's API under "tval": event streams (".../sse") and every other route.
class TVALHttpConnectionHandler : public IHttpServiceConnectionHandler {
public:
    using StreamRegistry = EventStreamRegistry<TVALEventRequestHandler>;

    explicit TVALHttpConnectionHandler(std::shared_ptr<TVAL::TVAdaptationLayer> layer);

    bool accepts(const std::string& method, const std::string& destination) override;
    void createRequestHandler(const HttpRequest& request, std::shared_ptr<IHttpConnection> connection) override;

    // The open adaptation-layer streams.
    StreamRegistry& eventStreams() { return *streams; }

private:
    std::shared_ptr<TVAL::TVAdaptationLayer> layer;
    std::shared_ptr<StreamRegistry> streams;
};

}  // namespace Common
