#include "BackendComposition.h"

#include "API.h"
#include "DeviceLayerAccessor.h"
#include "DeviceLayerImpl.h"
#include "KorvoBackend.h"

namespace Common {

std::shared_ptr<KorvoBackend> createServiceBackend()
{
    KorvoBackend::Wiring wiring;
    wiring.deviceLayer = [](ISubscriptionManager& subscriptions) {
        auto layer = std::make_shared<DeviceLayer::DeviceLayerImpl>(subscriptions);
        return KorvoBackend::DeviceLayerParts{layer, layer, layer};
    };
    // The backend owns the API and outlives its every call.
    wiring.api = [](KorvoBackend& backend) -> std::unique_ptr<IBackendAPI> {
        return std::make_unique<BackendAPI::API>(BackendAPI::API::Services{
            [&backend]() -> IDeviceLayer& { return *backend.getDeviceLayer(); },
            [&backend]() -> IProjectManager& { return *backend.getProjectManager(); },
            [&backend]() -> ISubscriptionManager& { return *backend.getSubscriptionManager(); }});
    };
    auto backend = KorvoBackend::create(wiring);

    // Renderings of devices reach the device layer through the backend, which they keep alive meanwhile.
    Serialization::setDeviceLayerAccessor([weak = std::weak_ptr<KorvoBackend>(backend)]() -> std::shared_ptr<IDeviceLayer> {
        const auto owner = weak.lock();
        return owner ? std::shared_ptr<IDeviceLayer>(owner, owner->getDeviceLayer().get()) : nullptr;
    });
    return backend;
}

}  // namespace Common
