#pragma once

#include <memory>
#include <string>

#include "IEventHandler.h"
#include "RequestResult.h"

namespace Common {

// The native REST API as its request handlers use it. Every operation takes the raw request target
// and may be called from several worker threads at once.
class IBackendAPI {
public:
    virtual ~IBackendAPI() = default;
    virtual void shutdown() = 0;
    virtual RequestResult handleGet(const std::string& target) = 0;
    virtual RequestResult handlePut(const std::string& target, const std::string& body) = 0;
    virtual RequestResult handlePost(const std::string& target, const std::string& body) = 0;
    virtual RequestResult handleDelete(const std::string& target) = 0;
    // `stream` receives the events; the subscription holds it weakly.
    virtual RequestResult handleSubscribe(const std::string& target, const std::string& body,
                                          std::shared_ptr<IEventHandler> stream) = 0;
    // `body` may name the event of an object subscription; empty means every event of that object.
    virtual RequestResult handleUnsubscribe(const std::string& target, const std::string& body,
                                            std::shared_ptr<IEventHandler> stream) = 0;
};

}  // namespace Common
