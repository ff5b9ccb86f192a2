#pragma once

#include "HttpServiceAsyncRequestHandler.h"
#include "KorvoHttpConnectionHandler.h"

namespace Common {

// An ordinary native API request: the route's result, errors as bare statuses.
class KorvoHttpRequestHandler : public HttpServiceAsyncRequestHandler {
public:
    KorvoHttpRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                            KorvoHttpConnectionHandler::APIProvider api);
    void handleRequest() override;

private:
    KorvoHttpConnectionHandler::APIProvider api;
};

}  // namespace Common
