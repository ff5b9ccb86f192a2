#pragma once

#include <cstdint>
#include <optional>

#include "IOcaDevice.h"
#include "IOcaSubscriptionManager.h"
#include "Ocp1ClassCatalog.h"
#include "Ocp1Messages.h"

namespace Ocp1SimFront {

// The connection's side of AddSubscription and RemoveSubscription: subscriptions belong to a
// connection, not to the device.
class Subscriber {
public:
    virtual OCAModel::OcaStatus addSubscription(OCAModel::IOcaSubscriptionManager& manager, const Ocp1::Event& event,
                                                const Ocp1::Method& subscriber, Ocp1::Bytes context) = 0;
    virtual OCAModel::OcaStatus removeSubscription(OCAModel::IOcaSubscriptionManager& manager,
                                                   const Ocp1::Event& event, const Ocp1::Method& subscriber) = 0;

protected:
    ~Subscriber() = default;
};

struct Outcome {
    Ocp1::Status status = Ocp1::StatusCode::OK;
    std::uint8_t parameterCount = 0;
    Ocp1::Bytes parameters;
    // What the command asked of its object, once the object was found to have the method.
    std::optional<Ocp1::Operation> operation;
};

// Runs one command against the AES70 objects of a device, as the class catalogue names its method
// for the target's class:
// - a target the device does not have: BadONo;
// - a method the class (or the object) does not have: NotImplemented;
// - parameters that do not decode as the method's, or not as many as it takes: BadFormat;
// - otherwise the object's own status, and on success its results.
// Serializing calls to one device is the caller's business. Without a subscriber, AddSubscription and
// RemoveSubscription fail with ProcessingFailed.
Outcome execute(OCAModel::IOcaDevice& device, const Ocp1::Command& command, Subscriber* subscriber);

// The class of the device's object with that number as the catalogue knows it; none for an unknown ONo.
std::optional<Ocp1::ClassKind> classKindOf(OCAModel::IOcaDevice& device, Ocp1::ONo ono);

}  // namespace Ocp1SimFront
