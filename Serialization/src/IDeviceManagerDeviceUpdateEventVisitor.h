#pragma once

#include "IDeviceManagerEventVisitor.h"

namespace Serialization {

// Device-update events render as any device-manager event.
class IDeviceManagerDeviceUpdateEventVisitor : public IDeviceManagerEventVisitor {};

}  // namespace Serialization
