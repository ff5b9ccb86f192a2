#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "IJSONSerializer.h"

namespace Serialization {

// Renders model objects as JSON: construct, let the object Accept it, then read getJSON.
// Not shared between threads.
class JSONSerializer : public Common::IJSONSerializer {
public:
    JSONSerializer();
    ~JSONSerializer() override;

    nlohmann::json getJSON() const override;
    std::shared_ptr<Common::IJSONSerializer> createSerializer() override;
    // Throws JSONSerializerException, the JSON library's errors, or std::runtime_error
    // "Serialization of object type not supported." for a type without a visitor.
    void visit(Common::IJSONObject& object) override;

private:
    // Held behind a pointer so that this header needs only the JSON library's declarations.
    std::unique_ptr<nlohmann::json> value_;
};

}  // namespace Serialization
