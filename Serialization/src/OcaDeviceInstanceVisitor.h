#pragma once

#include "ISerializationVisitor.h"

namespace Serialization {

// A device instance: its identifier and classification within its device.
class OcaDeviceInstanceVisitor : public ISerializationVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

}  // namespace Serialization
