#pragma once

#include <memory>

#include "IEvent.h"
#include "Identifier.h"
#include "OcaEventData.h"

namespace Common {

// An event of one AES70 object of one device instance ("Device.Event").
class IDeviceInstanceEvent : public IEvent {
public:
    virtual Identifier getDeviceId() const = 0;
    virtual Identifier getInstanceId() const = 0;
    virtual std::weak_ptr<OCAModel::OcaEventData> getEventData() const = 0;
};

}  // namespace Common
