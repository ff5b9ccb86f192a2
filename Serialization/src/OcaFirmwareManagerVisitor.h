/*
 * Declares the firmware manager visitor, overriding both directions: serialization adds component
 * versions, deserialization does nothing.
 */
#pragma once

#include "OcaManagerVisitor.h"

namespace Serialization {

// Component versions.
class OcaFirmwareManagerVisitor : public OcaManagerVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

}  // namespace Serialization
