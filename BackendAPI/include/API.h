#pragma once

#include <functional>

#include "IBackendAPI.h"

namespace Common {
class IDeviceLayer;
class IProjectManager;
class ISubscriptionManager;
}  // namespace Common

namespace BackendAPI {

// The native REST API over devices, instances, AES70 objects, the stored system and the loaded
// components. Holds no state of its own; the parts it serves are reached through the backend.
class API : public Common::IBackendAPI {
public:
    struct Services {
        std::function<Common::IDeviceLayer&()> deviceLayer;
        std::function<Common::IProjectManager&()> projectManager;
        std::function<Common::ISubscriptionManager&()> subscriptionManager;
    };

    explicit API(Services services);

    void shutdown() override;
    Common::RequestResult handleGet(const std::string& target) override;
    Common::RequestResult handlePut(const std::string& target, const std::string& body) override;
    Common::RequestResult handlePost(const std::string& target, const std::string& body) override;
    Common::RequestResult handleDelete(const std::string& target) override;
    Common::RequestResult handleSubscribe(const std::string& target, const std::string& body,
                                          std::shared_ptr<Common::IEventHandler> stream) override;
    Common::RequestResult handleUnsubscribe(const std::string& target, const std::string& body,
                                            std::shared_ptr<Common::IEventHandler> stream) override;

private:
    Services services;
};

}  // namespace BackendAPI
