#pragma once

#include <memory>

#include "HttpServiceAsyncRequestHandler.h"

namespace TVAL {
class TVAdaptationLayer;
}

namespace Common {

// An ordinary request of the user interface's API: the route's result, errors with their text.
class TVALHttpRequestHandler : public HttpServiceAsyncRequestHandler {
public:
    TVALHttpRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                           std::shared_ptr<TVAL::TVAdaptationLayer> layer);
    void handleRequest() override;

protected:
    // The user interface reads its errors: the short text goes with the status.
    void respondToFailure(int httpStatus, const std::string& text) override;

private:
    std::shared_ptr<TVAL::TVAdaptationLayer> layer;
};

}  // namespace Common
