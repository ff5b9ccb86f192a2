/*
 * Declares the power manager visitor, overriding both serialization and deserialization of the
 * manager rendering.
 */
#pragma once

#include "OcaManagerVisitor.h"

namespace Serialization {

// Power state.
class OcaPowerManagerVisitor : public OcaManagerVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

}  // namespace Serialization
