#pragma once

#include "OcaSensorVisitor.h"

namespace Serialization {

// Impedance sweep: resistances, phases and frequencies per sweep point.
class OcaVeskImpedanceSweepDataSensorVisitor : public OcaSensorVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
};

}  // namespace Serialization
