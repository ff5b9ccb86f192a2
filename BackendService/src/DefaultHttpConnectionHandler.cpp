/*
 * Fallback connection handler: it claims every method and destination and serves each request with
 * the base asynchronous request handler, started at once.
 */
#include "DefaultHttpConnectionHandler.h"

#include "HttpServiceAsyncRequestHandler.h"

namespace Common {

bool DefaultHttpConnectionHandler::accepts(const std::string&, const std::string&)
{
    return true;
}

void DefaultHttpConnectionHandler::createRequestHandler(const HttpRequest& request,
                                                        std::shared_ptr<IHttpConnection> connection)
{
    std::make_shared<HttpServiceAsyncRequestHandler>(request, std::move(connection))->start();
}

}  // namespace Common
