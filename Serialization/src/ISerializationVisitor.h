#pragma once

#include <nlohmann/json_fwd.hpp>

#include "IJSONObject.h"
#include "IJSONSerializer.h"

namespace Serialization {

class JsonWriter;

// Renders one class of model objects and applies JSON to it. Visitors hold no state; a visitor
// for a derived class lets its base visitor do the base members.
class ISerializationVisitor {
public:
    // The rendering of `object` as a JSON value; `context` creates the serializers for the
    // structures it holds.
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object);
    virtual void write(JsonWriter& out, Common::IJSONObject& object) = 0;
    virtual void deserialize(const nlohmann::json& value, Common::IJSONObject& object) = 0;
    // Writes only the structures of the rendering that name other objects of the device (block
    // members, manager descriptors), as `write` would: what the object collector walks. Most
    // classes hold none.
    virtual void writeReferences(JsonWriter&, Common::IJSONObject&) {}

    virtual ~ISerializationVisitor() = default;
};

}  // namespace Serialization
