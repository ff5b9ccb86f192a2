#pragma once

#include "OcaWorkerVisitor.h"

namespace Serialization {

// Block type and member identifications.
class OcaBlockVisitor : public OcaWorkerVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
};

}  // namespace Serialization
