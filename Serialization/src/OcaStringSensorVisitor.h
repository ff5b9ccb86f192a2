#pragma once

#include "OcaSensorVisitor.h"

namespace Serialization {

// String reading and its maximum length.
class OcaStringSensorVisitor : public OcaSensorVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
};

}  // namespace Serialization
