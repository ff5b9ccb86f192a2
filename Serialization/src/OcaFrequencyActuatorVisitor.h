/*
 * Declares the frequency actuator visitor, overriding both serialization and deserialization of
 * the actuator rendering.
 */
#pragma once

#include "OcaActuatorVisitor.h"

namespace Serialization {

// Frequency with its limits.
class OcaFrequencyActuatorVisitor : public OcaActuatorVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

}  // namespace Serialization
