/*
 * Declares the visitor for OcaPort values, overriding both directions of the serialization visitor
 * interface.
 */
#pragma once

#include "ISerializationVisitor.h"

namespace Serialization {

// Value structure OcaPort.
class OcaPortVisitor : public ISerializationVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

}  // namespace Serialization
