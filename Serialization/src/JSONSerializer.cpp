#include "JSONSerializer.h"

#include <typeinfo>

#include <nlohmann/json.hpp>

#include "JSONSerializerException.h"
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
    try {
        selectVisitor(object, [&](ISerializationVisitor& visitor) { *value_ = visitor.serialize(*this, object); });
    } catch (const std::bad_cast&) {
        throw JSONSerializerException(JSONSerializerException::DoesNotFit);
    }
}

}  // namespace Serialization
