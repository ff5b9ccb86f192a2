/*
 * Serializes an object into a JSON value held behind a unique pointer; visit writes the rendering
 * through a value writer, and getJSON returns a copy of the last value.
 */
#include "JSONSerializer.h"

#include <nlohmann/json.hpp>

#include "JsonValueWriter.h"
#include "VisitorSelection.h"

namespace Serialization {

JSONSerializer::JSONSerializer() : value_(std::make_unique<nlohmann::json>()) {}

JSONSerializer::~JSONSerializer() = default;

nlohmann::json JSONSerializer::getJSON() const { return *value_; }

std::shared_ptr<Common::IJSONSerializer> JSONSerializer::createSerializer()
{
    return std::make_shared<JSONSerializer>();
}

void JSONSerializer::visit(Common::IJSONObject& object)
{
    // Passing *this as context makes held structures render through serializers created by this
    // one.
    JsonValueWriter out(*this);
    writeRendering(out, object);
    *value_ = out.take();
}

}  // namespace Serialization
