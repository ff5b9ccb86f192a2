/*
 * Declares the root event visitor, whose serialize result every derived event visitor starts from.
 */
#pragma once

#include "ISerializationVisitor.h"

namespace Serialization {

// Any event: its name.
class IEventVisitor : public ISerializationVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

}  // namespace Serialization
