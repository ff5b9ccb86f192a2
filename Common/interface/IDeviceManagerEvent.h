#pragma once

#include "IEvent.h"
#include "Identifier.h"

namespace Common {

// An event the device layer raises about one device.
class IDeviceManagerEvent : public IEvent {
public:
    virtual Identifier getDeviceId() const = 0;
};

}  // namespace Common
