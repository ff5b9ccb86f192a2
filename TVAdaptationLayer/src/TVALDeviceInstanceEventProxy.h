#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "IEventHandler.h"
#include "ISubscriptionManager.h"
#include "ITVALDeviceEventHandler.h"
#include "ITovaOcaProperty.h"
#include "Identifier.h"
#include "OcaTypes.h"

namespace TVAL {

// Subscribes, on behalf of one frame or channel, to property changes of its device instance's
// objects, to its device's updates and to instance activations, and turns the events into calls of
// the owner's handler operations.
//
// The owner subscribes and unsubscribes while it holds its device lock, which keeps those calls in
// order; events arrive on the extension's and the device layer's threads. The lists have a mutex of
// their own, held only to change or copy them: never while the subscription manager or the handler
// is called.
class TVALDeviceInstanceEventProxy : public Common::IEventHandler,
                                     public std::enable_shared_from_this<TVALDeviceInstanceEventProxy> {
public:
    // Subscribes nothing yet. The manager is held weakly: a proxy does not keep the backend alive.
    static std::shared_ptr<TVALDeviceInstanceEventProxy> create(const Common::Identifier& deviceId,
                                                                const Common::Identifier& deviceInstanceId,
                                                                std::weak_ptr<ITVALDeviceEventHandler> handler,
                                                                std::weak_ptr<Common::ISubscriptionManager> subscriptions);

    void subscribeInstanceActivation();
    void subscribeDeviceUpdate();
    // Changes of this object reach onObjectEvent.
    void subscribeObject(OCAModel::OcaONo objectNumber);
    // Changes of the binding's object reach onPropertyChanged with the binding. A binding without an
    // object is kept but subscribes nothing.
    void subscribeProperty(std::weak_ptr<ITovaOcaProperty> property);
    // Forgets the binding once; its object stays subscribed while another binding or an object
    // subscription of this proxy still refers to it.
    void unsubscribeProperty(std::weak_ptr<ITovaOcaProperty> property);

    void handleEvent(std::weak_ptr<Common::IEvent> event) override;

    TVALDeviceInstanceEventProxy(const Common::Identifier& deviceId, const Common::Identifier& deviceInstanceId,
                                 std::weak_ptr<ITVALDeviceEventHandler> handler,
                                 std::weak_ptr<Common::ISubscriptionManager> subscriptions);

private:
    void subscribe(std::shared_ptr<Common::ISubscriptionIdentifier> identifier);
    std::shared_ptr<Common::ISubscriptionIdentifier> objectEvent(OCAModel::OcaONo objectNumber) const;
    // Whether a binding still listed or an object subscription refers to the object. Mutex held.
    bool stillNeeded(OCAModel::OcaONo objectNumber) const;

    // A subscribed binding with the number of its object, taken once: a binding never changes its
    // object, so events are matched without locking every binding of the owner.
    struct Subscribed {
        std::weak_ptr<ITovaOcaProperty> property;
        std::optional<OCAModel::OcaONo> objectNumber;  // none when the object was already gone
    };

    const Common::Identifier deviceId;
    const Common::Identifier deviceInstanceId;
    const std::weak_ptr<ITVALDeviceEventHandler> handler;
    const std::weak_ptr<Common::ISubscriptionManager> subscriptions;

    mutable std::mutex mutex;
    std::set<OCAModel::OcaONo> objectNumbers;                // guarded by mutex
    std::vector<Subscribed> properties;  // guarded by mutex; in subscription order
};

}  // namespace TVAL
