#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace Common {

class IJSONObject;

// Applies a JSON value to a model object.
class IJSONDeserializer {
public:
    // Applies the held value to `object`.
    virtual void visit(IJSONObject& object) = 0;
    // A deserializer of the same kind holding a reference to `value`, which must outlive it.
    virtual std::shared_ptr<IJSONDeserializer> createDeserializer(const nlohmann::json& value) = 0;

    virtual ~IJSONDeserializer() = default;
};

}  // namespace Common
