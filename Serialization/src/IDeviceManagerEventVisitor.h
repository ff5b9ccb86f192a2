#pragma once

#include "IEventVisitor.h"

namespace Serialization {

// Device-manager events: the name and the device identifier.
class IDeviceManagerEventVisitor : public IEventVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
};

}  // namespace Serialization
