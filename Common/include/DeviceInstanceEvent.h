#pragma once

#include <memory>
#include <string>

#include "IDeviceInstanceEvent.h"

namespace Common {

// An event of one AES70 object, as the subscription manager delivers it.
class DeviceInstanceEvent : public IDeviceInstanceEvent {
public:
    DeviceInstanceEvent(const Identifier& deviceId, const Identifier& instanceId,
                        std::shared_ptr<OCAModel::OcaEventData> eventData);

    std::string getName() const override;
    Identifier getDeviceId() const override;
    Identifier getInstanceId() const override;
    std::weak_ptr<OCAModel::OcaEventData> getEventData() const override;

private:
    Identifier deviceId_;
    Identifier instanceId_;
    std::shared_ptr<OCAModel::OcaEventData> eventData_;
};

}  // namespace Common
