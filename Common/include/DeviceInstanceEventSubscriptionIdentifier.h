/*
 * Names one event of one AES70 object in one device instance as a subscription target. The
 * subscription manager keys its tables by the device and instance pair and folds the emitter and
 * event ID into one word. A default event ID, as DeviceObjectEventsSubscriptionIdentifier passes
 * it, names every event of that object when unsubscribing.
 */
#pragma once

#include <utility>

#include "ISubscriptionIdentifier.h"
#include "KorvoIDGenerator.h"
#include "OcaEventID.h"
#include "OcaTypes.h"

namespace Common {

// One event of one object of one device instance.
class DeviceInstanceEventSubscriptionIdentifier : public ISubscriptionIdentifier {
public:
    DeviceInstanceEventSubscriptionIdentifier(const Identifier& deviceId, const Identifier& instanceId,
                                              OCAModel::OcaONo emitterONo, OCAModel::OcaEventID eventID)
        : deviceId_(deviceId), instanceId_(instanceId), emitterONo_(emitterONo), eventID_(std::move(eventID))
    {
    }

    // Inherited unchanged by DeviceObjectEventsSubscriptionIdentifier, which differs only in its
    // default event ID.
    std::int32_t kind() const override { return DeviceInstanceEventKind; }

    const Identifier& getDeviceId() const { return deviceId_; }
    const Identifier& getInstanceId() const { return instanceId_; }
    OCAModel::OcaONo getEmitterONo() const { return emitterONo_; }
    const OCAModel::OcaEventID& getEventID() const { return eventID_; }

private:
    Identifier deviceId_;
    Identifier instanceId_;
    OCAModel::OcaONo emitterONo_;
    // Left default by DeviceObjectEventsSubscriptionIdentifier, where it stands for every event of
    // the emitter.
    OCAModel::OcaEventID eventID_;
};

}  // namespace Common
