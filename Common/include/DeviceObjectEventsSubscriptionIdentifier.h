#pragma once

#include "DeviceInstanceEventSubscriptionIdentifier.h"

namespace Common {

// Every event of one object of one device instance: names what an unsubscription without an event
// ends. Subscriptions always name one event.
class DeviceObjectEventsSubscriptionIdentifier : public DeviceInstanceEventSubscriptionIdentifier {
public:
    DeviceObjectEventsSubscriptionIdentifier(const Identifier& deviceId, const Identifier& instanceId,
                                             OCAModel::OcaONo emitterONo)
        : DeviceInstanceEventSubscriptionIdentifier(deviceId, instanceId, emitterONo, OCAModel::OcaEventID{})
    {
    }
};

}  // namespace Common
