#pragma once

#include "OcaActuatorVisitor.h"

namespace Serialization {

// Switch position (without its limits), position names and their enabled flags.
class OcaSwitchVisitor : public OcaActuatorVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

}  // namespace Serialization
