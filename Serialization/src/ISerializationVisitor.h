#pragma once

#include <nlohmann/json_fwd.hpp>

#include "IJSONObject.h"
#include "IJSONSerializer.h"

namespace Serialization {

// Renders one class of model objects and applies JSON to it. Visitors hold no state; a visitor
// for a derived class lets its base visitor do the base members.
class ISerializationVisitor {
public:
    // `context` creates the serializers for sub-objects.
    virtual nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) = 0;
    virtual void deserialize(const nlohmann::json& value, Common::IJSONObject& object) = 0;

    virtual ~ISerializationVisitor() = default;
};

}  // namespace Serialization
