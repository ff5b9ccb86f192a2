#pragma once

#include <memory>
#include <string>

#include "HttpRequest.h"
#include "IHttpConnection.h"

namespace Common {

// Claims requests by method and raw target, and builds and starts their request handler.
class IHttpServiceConnectionHandler {
public:
    virtual ~IHttpServiceConnectionHandler() = default;
    virtual bool accepts(const std::string& method, const std::string& destination) = 0;
    virtual void createRequestHandler(const HttpRequest& request, std::shared_ptr<IHttpConnection> connection) = 0;
};

}  // namespace Common
