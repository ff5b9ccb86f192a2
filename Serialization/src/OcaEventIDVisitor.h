#pragma once

#include "ISerializationVisitor.h"

namespace Serialization {

// Value structure OcaEventID, the one structure that can be filled from JSON.
class OcaEventIDVisitor : public ISerializationVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

}  // namespace Serialization
