#include "KorvoBackend.h"

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "BuiltinSystemComponentLoader.h"
#include "IBackendAPI.h"
#include "IDeviceComponentHost.h"
#include "IDeviceLayer.h"
#include "KorvoProjectManager.h"
#include "KorvoSubscriptionManager.h"
#include "Logger.h"
#include "SystemModel.h"

namespace Common {
namespace {

std::mutex instanceMutex;
std::weak_ptr<KorvoBackend> processInstance;  // guarded by instanceMutex

}  // namespace

KorvoBackend::KorvoBackend() = default;

std::shared_ptr<KorvoBackend> KorvoBackend::create(const Wiring& wiring)
{
    std::shared_ptr<KorvoBackend> backend(new KorvoBackend());
    backend->projectManager = std::make_unique<KorvoProjectManager>(*backend);
    if (wiring.api) backend->api = wiring.api(*backend);
    // The subscription manager needs the device layer, which is built after it.
    KorvoBackend* self = backend.get();
    backend->subscriptionManager = std::make_unique<KorvoSubscriptionManager>([self]() -> DeviceLayer::IDeviceManager* {
        const auto layer = self->deviceLayerForSubscriptions.lock();
        return layer ? &layer->getDeviceManager() : nullptr;
    });
    backend->deviceLayer = wiring.deviceLayer(*backend->subscriptionManager);
    backend->deviceLayerForSubscriptions = backend->deviceLayer.layer;
    backend->systemModel = std::make_unique<SystemLayer::SystemModel>();

    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        processInstance = backend;
    }

    backend->builtinLoader = std::make_shared<BuiltinSystemComponentLoader>(backend->deviceLayer.component);
    backend->projectManager->registerComponentLoader(backend->deviceLayer.component->getName(), backend->builtinLoader);

    // Taking and releasing it once moves the device layer into normal operation.
    backend->deviceLayer.layer->acquireInitializationLock().reset();
    return backend;
}

std::shared_ptr<KorvoBackend> KorvoBackend::instance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    auto backend = processInstance.lock();
    if (!backend) throw std::runtime_error("No instance.");
    return backend;
}

void KorvoBackend::stop()
{
    // The extension's threads call the device layer and the subscription manager: end them first.
    if (projectManager) projectManager->unloadExtensions();

    if (projectManager) projectManager->releaseComponents();
    if (api) api->shutdown();
    if (deviceLayer.layer) deviceLayer.layer->shutdown();
    if (systemModel) systemModel->shutdown();
}

KorvoBackend::~KorvoBackend()
{
    stop();

    api.reset();
    // The project manager's loaders keep components alive, the device layer among them; they go
    // first so that the device layer really ends here, while the subscription manager it reports
    // to still exists.
    projectManager.reset();
    builtinLoader.reset();
    deviceLayer = {};
    systemModel.reset();
    subscriptionManager.reset();
}

IBackendAPI* KorvoBackend::getAPI()
{
    return api.get();
}

ISystemLayer* KorvoBackend::getSystemLayer()
{
    return systemModel.get();
}

std::shared_ptr<IDeviceLayer> KorvoBackend::getDeviceLayer()
{
    return deviceLayer.layer;
}

ISubscriptionManager* KorvoBackend::getSubscriptionManager()
{
    return subscriptionManager.get();
}

IProjectManager* KorvoBackend::getProjectManager()
{
    return projectManager.get();
}

std::shared_ptr<IDeviceComponentHost> KorvoBackend::getDeviceComponentHost()
{
    return deviceLayer.host;
}

namespace {

// A part of the process-wide backend, sharing the backend's ownership; empty when it has no such part.
template <class Part, class Get>
std::shared_ptr<Part> currentPart(Get get)
{
    auto backend = KorvoBackend::instance();
    Part* part = std::to_address(std::invoke(get, *backend));
    return part ? std::shared_ptr<Part>(std::move(backend), part) : nullptr;
}

}  // namespace

std::shared_ptr<IBackendAPI> currentAPI() { return currentPart<IBackendAPI>(&KorvoBackend::getAPI); }

std::shared_ptr<IDeviceLayer> currentDeviceLayer() { return currentPart<IDeviceLayer>(&KorvoBackend::getDeviceLayer); }

std::shared_ptr<ISubscriptionManager> currentSubscriptionManager()
{
    return currentPart<ISubscriptionManager>(&KorvoBackend::getSubscriptionManager);
}

std::shared_ptr<IProjectManager> currentProjectManager()
{
    return currentPart<IProjectManager>(&KorvoBackend::getProjectManager);
}

std::shared_ptr<IDeviceComponentHost> currentDeviceComponentHost()
{
    return currentPart<IDeviceComponentHost>(&KorvoBackend::getDeviceComponentHost);
}

}  // namespace Common
