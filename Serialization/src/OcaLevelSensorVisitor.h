#pragma once

#include "OcaSensorVisitor.h"

namespace Serialization {

// Level reading with its limits, whatever the reading state.
class OcaLevelSensorVisitor : public OcaSensorVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
};

}  // namespace Serialization
