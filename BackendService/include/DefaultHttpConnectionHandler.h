#pragma once

#include "IHttpServiceConnectionHandler.h"

namespace Common {

// The last resort: OPTIONS gets the CORS headers, everything else 405.
class DefaultHttpConnectionHandler : public IHttpServiceConnectionHandler {
public:
    bool accepts(const std::string& method, const std::string& destination) override;
    void createRequestHandler(const HttpRequest& request, std::shared_ptr<IHttpConnection> connection) override;
};

}  // namespace Common
