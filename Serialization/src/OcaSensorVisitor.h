#pragma once

#include "OcaWorkerVisitor.h"

namespace Serialization {

// Reading state by name.
class OcaSensorVisitor : public OcaWorkerVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
};

}  // namespace Serialization
