/*
 * Carries a device-manager activation event: the device whose active instance changed, the new
 * active instance and the one it replaced.
 */
#pragma once

#include <string>

#include "IDeviceManagerDeviceInstanceActivationEvent.h"

namespace Common {

class DeviceManagerDeviceInstanceActivationEvent : public IDeviceManagerDeviceInstanceActivationEvent {
public:
    DeviceManagerDeviceInstanceActivationEvent(const Identifier& deviceId, const Identifier& activeInstanceId,
                                               const Identifier& previousInstanceId);

    std::string getName() const override;
    Identifier getDeviceId() const override;
    Identifier getActiveInstanceId() const override;
    Identifier getPreviousInstanceId() const override;

private:
    Identifier deviceId_;
    Identifier activeInstanceId_;
    // The replaced instance, whose object subscriptions the subscription manager forgets because
    // another instance has replaced it.
    Identifier previousInstanceId_;
};

}  // namespace Common
