#pragma once

#include <functional>
#include <memory>

#include "IKorvoBackend.h"

namespace SystemLayer {
class SystemModel;
}

namespace Common {

class BuiltinSystemComponentLoader;
class ISystemComponent;
class KorvoProjectManager;
class KorvoSubscriptionManager;

// The backend of the process: created once at start-up, reachable from everywhere through
// instance() and the current...() accessors below.
class KorvoBackend : public IKorvoBackend {
public:
    // The faces of the one device layer object.
    struct DeviceLayerParts {
        std::shared_ptr<IDeviceLayer> layer;
        std::shared_ptr<ISystemComponent> component;
        std::shared_ptr<IDeviceComponentHost> host;
    };

    // What the backend is built from; the process's composition root supplies the implementations.
    struct Wiring {
        // The device layer, reporting to the subscription manager, which outlives it.
        std::function<DeviceLayerParts(ISubscriptionManager&)> deviceLayer;
        // The native API, reaching the backend's parts through the backend (which outlives it); may be empty.
        std::function<std::unique_ptr<IBackendAPI>(KorvoBackend&)> api;
    };

    // Builds project manager, native API, subscription manager, device layer and system model,
    // registers the device layer as the component of its own name and makes the result the
    // process-wide instance. The device layer leaves creation in normal operation.
    static std::shared_ptr<KorvoBackend> create(const Wiring& wiring);
    // The process-wide instance; std::runtime_error "No instance." once it is gone.
    static std::shared_ptr<KorvoBackend> instance();

    // Ends every thread of the backend: the device extensions first (their threads call into the device
    // layer and the subscription manager), then the rest in the order the parts depend on each other.
    // Those threads take references to the backend while they work, so one that held the last would end
    // it on a thread of its own, racing the process's exit: the owner stops the backend first, and its
    // own release is then the last. Idempotent; the destructor stops too.
    void stop();

    ~KorvoBackend() override;

    KorvoBackend(const KorvoBackend&) = delete;
    KorvoBackend& operator=(const KorvoBackend&) = delete;

    IBackendAPI* getAPI() override;
    ISystemLayer* getSystemLayer() override;
    std::shared_ptr<IDeviceLayer> getDeviceLayer() override;
    ISubscriptionManager* getSubscriptionManager() override;
    IProjectManager* getProjectManager() override;
    std::shared_ptr<IDeviceComponentHost> getDeviceComponentHost() override;

private:
    KorvoBackend();

    std::unique_ptr<IBackendAPI> api;
    DeviceLayerParts deviceLayer;
    // Written once in create, before the backend is published; read by the subscription manager.
    std::weak_ptr<IDeviceLayer> deviceLayerForSubscriptions;
    std::unique_ptr<SystemLayer::SystemModel> systemModel;
    std::unique_ptr<KorvoSubscriptionManager> subscriptionManager;
    std::unique_ptr<KorvoProjectManager> projectManager;
    std::shared_ptr<BuiltinSystemComponentLoader> builtinLoader;
};

// Parts of the process-wide backend; each reference keeps the backend alive while it is held.
// All throw std::runtime_error "No instance." when there is no backend.
std::shared_ptr<IBackendAPI> currentAPI();  // empty while the native API is not part of the build
std::shared_ptr<IDeviceLayer> currentDeviceLayer();
std::shared_ptr<ISubscriptionManager> currentSubscriptionManager();
std::shared_ptr<IProjectManager> currentProjectManager();
std::shared_ptr<IDeviceComponentHost> currentDeviceComponentHost();

}  // namespace Common
