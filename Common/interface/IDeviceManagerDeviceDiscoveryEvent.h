#pragma once

#include <cstdint>

#include "IDeviceManagerEvent.h"

namespace Common {

class IDeviceManagerDeviceDiscoveryEvent : public IDeviceManagerEvent {
public:
    // 1 when the device was found, 0 when it was lost.
    virtual std::int32_t isFound() const = 0;
};

}  // namespace Common
