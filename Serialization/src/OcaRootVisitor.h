#pragma once

#include "ISerializationVisitor.h"

namespace Serialization {

// Class identification, object number, lockability and role of every AES70 object.
class OcaRootVisitor : public ISerializationVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

}  // namespace Serialization
