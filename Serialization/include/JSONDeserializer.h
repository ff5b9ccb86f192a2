#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "IJSONDeserializer.h"

namespace Serialization {

// Applies a JSON value to a model object (PUT bodies, event IDs of subscriptions).
class JSONDeserializer : public Common::IJSONDeserializer {
public:
    // Keeps a reference: `value` must outlive the deserializer.
    explicit JSONDeserializer(const nlohmann::json& value);

    void visit(Common::IJSONObject& object) override;
    std::shared_ptr<Common::IJSONDeserializer> createDeserializer(const nlohmann::json& value) override;

private:
    const nlohmann::json& value_;
};

}  // namespace Serialization
