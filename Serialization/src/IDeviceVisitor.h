#pragma once

#include "ISerializationVisitor.h"

namespace Serialization {

// A device: its identifier and its state as the device manager reports it.
class IDeviceVisitor : public ISerializationVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

}  // namespace Serialization
