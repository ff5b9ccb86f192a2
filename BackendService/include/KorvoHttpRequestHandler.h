#pragma once

#include <functional>

#include "HttpServiceAsyncRequestHandler.h"
#include "IBackendAPI.h"

namespace Common {

// An ordinary native API request: the route's result, errors as bare statuses.
class KorvoHttpRequestHandler : public HttpServiceAsyncRequestHandler {
public:
    // The API is looked up per request: it belongs to the backend, which outlives every request.
    using APIProvider = std::function<IBackendAPI&()>;

    KorvoHttpRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection, APIProvider api);
    void handleRequest() override;

private:
    APIProvider api;
};

}  // namespace Common
