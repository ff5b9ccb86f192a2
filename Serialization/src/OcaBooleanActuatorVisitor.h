/*
 * Declares the boolean actuator visitor, which adds a readable and writable Setting to the
 * actuator rendering.
 */
#pragma once

#include "OcaActuatorVisitor.h"

namespace Serialization {

// Boolean setting.
class OcaBooleanActuatorVisitor : public OcaActuatorVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

}  // namespace Serialization
