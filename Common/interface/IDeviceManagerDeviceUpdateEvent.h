#pragma once

#include "IDeviceManagerEvent.h"

namespace Common {

// The device's state or its management changed.
class IDeviceManagerDeviceUpdateEvent : public IDeviceManagerEvent {};

}  // namespace Common
