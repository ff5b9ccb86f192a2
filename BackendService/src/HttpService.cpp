/*
 * Dispatches each request. GET /stop calls the stop handler if one is set and sends no answer.
 * Otherwise the request goes to the first connection handler, in order of addition, that accepts
 * its method and target. A request that no handler accepts gets no answer.
 */
#include "HttpService.h"

namespace Common {

void HttpService::operator()(const HttpRequest& request, std::shared_ptr<IHttpConnection> connection)
{
    if (request.method == "GET" && request.destination == "/stop" && stopHandler) {
        stopHandler();  // never answered
        return;
    }
    for (const auto& handler : connectionHandlers) {
        if (handler->accepts(request.method, request.destination)) {
            // The connection is moved into the chosen handler, and the loop returns at once.
            handler->createRequestHandler(request, std::move(connection));
            return;
        }
    }
}

void HttpService::addConnectionHandler(std::shared_ptr<IHttpServiceConnectionHandler> handler)
{
    connectionHandlers.push_back(std::move(handler));
}

void HttpService::setStopHandler(std::function<void()> handler)
{
    stopHandler = std::move(handler);
}

}  // namespace Common
