#pragma once

#include <memory>

namespace Common {

class IBackendAPI;
class IDeviceComponentHost;
class IDeviceLayer;
class IProjectManager;
class ISubscriptionManager;
class ISystemLayer;

// The owner of the long-lived parts of the system. Raw pointers stay valid for the backend's life;
// the device layer is shared because components keep it (weakly) as their device host.
class IKorvoBackend {
public:
    virtual ~IKorvoBackend() = default;

    // Null while the native API is not part of the build.
    virtual IBackendAPI* getAPI() = 0;
    virtual ISystemLayer* getSystemLayer() = 0;
    virtual std::shared_ptr<IDeviceLayer> getDeviceLayer() = 0;
    virtual ISubscriptionManager* getSubscriptionManager() = 0;
    virtual IProjectManager* getProjectManager() = 0;
    // The device layer seen through the face the device extension calls.
    virtual std::shared_ptr<IDeviceComponentHost> getDeviceComponentHost() = 0;
};

}  // namespace Common
