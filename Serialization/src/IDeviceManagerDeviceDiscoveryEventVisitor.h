#pragma once

#include "IDeviceManagerEventVisitor.h"

namespace Serialization {

// Discovery events: whether the device was found or lost.
class IDeviceManagerDeviceDiscoveryEventVisitor : public IDeviceManagerEventVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
};

}  // namespace Serialization
