#include "KorvoBackend.h"

#include <mutex>
#include <stdexcept>

#include "API.h"
#include "BuiltinSystemComponentLoader.h"
#include "DeviceLayerAccessor.h"
#include "DeviceLayerImpl.h"
#include "IBackendAPI.h"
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

std::shared_ptr<KorvoBackend> KorvoBackend::create()
{
    std::shared_ptr<KorvoBackend> backend(new KorvoBackend());
    backend->projectManager = std::make_unique<KorvoProjectManager>(*backend);
    // The parts are reached through the backend, which owns the API and outlives its every call.
    KorvoBackend* self = backend.get();
    backend->api = std::make_unique<BackendAPI::API>(BackendAPI::API::Services{
        [self]() -> IDeviceLayer& { return *self->deviceLayer; },
        [self]() -> IProjectManager& { return *self->projectManager; },
        [self]() -> ISubscriptionManager& { return *self->subscriptionManager; }});
    // The subscription manager needs the device layer, which is built after it.
    backend->subscriptionManager = std::make_unique<KorvoSubscriptionManager>([self]() -> DeviceLayer::IDeviceManager* {
        const auto layer = self->deviceLayerForSubscriptions.lock();
        return layer ? &layer->getDeviceManager() : nullptr;
    });
    backend->deviceLayer = std::make_shared<DeviceLayer::DeviceLayerImpl>(*backend->subscriptionManager);
    backend->deviceLayerForSubscriptions = backend->deviceLayer;
    backend->systemModel = std::make_unique<SystemLayer::SystemModel>();

    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        processInstance = backend;
    }

    backend->builtinLoader = std::make_shared<BuiltinSystemComponentLoader>(
        std::static_pointer_cast<ISystemComponent>(backend->deviceLayer));
    backend->projectManager->registerComponentLoader(backend->deviceLayer->getName(), backend->builtinLoader);

    // Renderings of devices reach the device layer through the backend, which they keep alive meanwhile.
    Serialization::setDeviceLayerAccessor([weak = std::weak_ptr<KorvoBackend>(backend)]() -> std::shared_ptr<IDeviceLayer> {
        const auto owner = weak.lock();
        return owner ? std::shared_ptr<IDeviceLayer>(owner, owner->deviceLayer.get()) : nullptr;
    });

    // Taking and releasing it once moves the device layer into normal operation.
    backend->deviceLayer->acquireInitializationLock().reset();
    return backend;
}

std::shared_ptr<KorvoBackend> KorvoBackend::instance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    auto backend = processInstance.lock();
    if (!backend) throw std::runtime_error("No instance.");
    return backend;
}

KorvoBackend::~KorvoBackend()
{
    // The extension's threads call the device layer and the subscription manager: end them first.
    if (projectManager) projectManager->unloadExtensions();

    if (projectManager) projectManager->releaseComponents();
    if (api) api->shutdown();
    if (deviceLayer) deviceLayer->shutdown();
    if (systemModel) systemModel->shutdown();

    api.reset();
    // The project manager's loaders keep components alive, the device layer among them; they go
    // first so that the device layer really ends here, while the subscription manager it reports
    // to still exists.
    projectManager.reset();
    builtinLoader.reset();
    deviceLayer.reset();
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
    return deviceLayer;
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
    return deviceLayer;
}

std::shared_ptr<IBackendAPI> currentAPI()
{
    auto backend = KorvoBackend::instance();
    auto* api = backend->getAPI();
    return api ? std::shared_ptr<IBackendAPI>(backend, api) : nullptr;
}

std::shared_ptr<IDeviceLayer> currentDeviceLayer()
{
    auto backend = KorvoBackend::instance();
    return std::shared_ptr<IDeviceLayer>(backend, backend->getDeviceLayer().get());
}

std::shared_ptr<ISubscriptionManager> currentSubscriptionManager()
{
    auto backend = KorvoBackend::instance();
    return std::shared_ptr<ISubscriptionManager>(backend, backend->getSubscriptionManager());
}

std::shared_ptr<IProjectManager> currentProjectManager()
{
    auto backend = KorvoBackend::instance();
    return std::shared_ptr<IProjectManager>(backend, backend->getProjectManager());
}

std::shared_ptr<IDeviceComponentHost> currentDeviceComponentHost()
{
    auto backend = KorvoBackend::instance();
    return std::shared_ptr<IDeviceComponentHost>(backend, backend->getDeviceComponentHost().get());
}

}  // namespace Common
