/*
 * Applies a stored JSON value to an object: the visitor chosen for the object's class does the
 * work through its deserialize.
 */
#include "JSONDeserializer.h"

#include <nlohmann/json.hpp>

#include "VisitorSelection.h"

namespace Serialization {

JSONDeserializer::JSONDeserializer(const nlohmann::json& value) : value_(value) {}

void JSONDeserializer::visit(Common::IJSONObject& object) { selectVisitor(object).deserialize(value_, object); }

std::shared_ptr<Common::IJSONDeserializer> JSONDeserializer::createDeserializer(const nlohmann::json& value)
{
    // Each nested deserializer is a new instance for the given value.
    return std::make_shared<JSONDeserializer>(value);
}

}  // namespace Serialization
