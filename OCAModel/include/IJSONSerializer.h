#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace Common {

class IJSONObject;

// Turns model objects into JSON values; sub-objects are rendered with serializers from createSerializer.
class IJSONSerializer {
public:
    // A copy of the value produced by the last visit (null before the first).
    virtual nlohmann::json getJSON() const = 0;
    // A fresh serializer of the same kind, for rendering sub-objects.
    virtual std::shared_ptr<IJSONSerializer> createSerializer() = 0;
    // Renders `object` and keeps the result, replacing the previous one.
    virtual void visit(IJSONObject& object) = 0;

    virtual ~IJSONSerializer() = default;
};

}  // namespace Common
