#pragma once

#include "IDeviceManagerEvent.h"
#include "Identifier.h"

namespace Common {

// Another instance of the device became its active one.
class IDeviceManagerDeviceInstanceActivationEvent : public IDeviceManagerEvent {
public:
    virtual Identifier getActiveInstanceId() const = 0;
    virtual Identifier getPreviousInstanceId() const = 0;
};

}  // namespace Common
