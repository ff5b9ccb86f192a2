/*
 * Declares a sensor visitor that overrides only serialization, to add the boolean reading.
 */
#pragma once

#include "OcaSensorVisitor.h"

namespace Serialization {

// Boolean reading.
class OcaBooleanSensorVisitor : public OcaSensorVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
};

}  // namespace Serialization
