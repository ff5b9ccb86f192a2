#pragma once

#include "IEventVisitor.h"

namespace Serialization {

// Object events of a device instance, with property-changed data.
class IDeviceInstanceEventVisitor : public IEventVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
};

}  // namespace Serialization
