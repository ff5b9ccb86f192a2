#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "IHttpServiceConnectionHandler.h"

namespace Common {

// Called by the server for every request on a worker thread: GET /stop stops the service, anything
// else goes to the first connection handler that accepts it. The handler list is built before the
// server runs and only read afterwards.
class HttpService {
public:
    void operator()(const HttpRequest& request, std::shared_ptr<IHttpConnection> connection);

    void addConnectionHandler(std::shared_ptr<IHttpServiceConnectionHandler> handler);
    void setStopHandler(std::function<void()> handler);

private:
    std::function<void()> stopHandler;
    std::vector<std::shared_ptr<IHttpServiceConnectionHandler>> connectionHandlers;
};

}  // namespace Common
