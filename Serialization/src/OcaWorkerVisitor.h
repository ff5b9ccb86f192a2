#pragma once

#include "OcaRootVisitor.h"

namespace Serialization {

// Enabled state, ports, label, owner and latency of workers.
class OcaWorkerVisitor : public OcaRootVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

}  // namespace Serialization
