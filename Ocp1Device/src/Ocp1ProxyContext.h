#pragma once

#include <memory>
#include <optional>

#include "IOcaEventHandler.h"
#include "OcaEvent.h"
#include "OcaTypes.h"
#include "Ocp1DeviceInstance.h"
#include "Ocp1DeviceLink.h"
#include "Ocp1TreeSnapshot.h"

namespace Ocp1Device {

// What a proxy reaches through the instance that made it: the device the instance shows now, and the
// instance's own subscriptions and events. The instance outlives its proxies.
class ProxyContext {
public:
    // Taken once per call, so that a call sees one device even while the instance is bound or unbound.
    struct Binding {
        std::shared_ptr<Ocp1::DeviceLink> link;               // null while unbound
        std::shared_ptr<const Ocp1::TreeSnapshot> snapshot;   // what the instance shows
        // The instance's own snapshot while unbound: writes go there.
        std::shared_ptr<Ocp1::TreeSnapshot> own;
        // The snapshot shown is the link's (not the instance's own copy, shown until the link's first
        // fetch), so what a call learns may be stored in it.
        bool linkView = false;
    };

    virtual Binding binding() const = 0;
    virtual const InstanceOptions& options() const = 0;
    // An unbound write changed the instance's own snapshot: subscribers hear of it as from a device.
    virtual void raise(const Ocp1::PropertyChange& change) = 0;
    virtual OCAModel::OcaStatus addSubscription(const OCAModel::OcaEvent& event,
                                                const std::weak_ptr<OCAModel::IOcaEventHandler>& handler,
                                                OCAModel::OcaBlob context) = 0;
    virtual OCAModel::OcaStatus removeSubscription(const OCAModel::OcaEvent& event,
                                                   const std::weak_ptr<OCAModel::IOcaEventHandler>& handler) = 0;

protected:
    ~ProxyContext() = default;
};

// The object behind ONo in what the instance shows; the subscription manager is the instance's own
// and always there, listed by the device or not.
std::optional<Ocp1::ObjectInfo> objectIn(const Ocp1::TreeSnapshot& snapshot, Ocp1::ONo ono);

}  // namespace Ocp1Device
