#pragma once

#include "OcaSensorVisitor.h"

namespace Serialization {

// Temperature reading with its limits, whatever the reading state.
class OcaTemperatureSensorVisitor : public OcaSensorVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
};

}  // namespace Serialization
