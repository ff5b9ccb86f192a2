#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "IJSONSerializer.h"
#include "JsonWriter.h"

namespace Serialization {

// Builds the rendering as a value of the JSON library. Structures held by the object are rendered
// by a sub-serializer of `context` (one per writer), so that a serializer's kind carries over to
// them: the object collector walks a tree that way.
class JsonValueWriter final : public JsonWriter {
public:
    explicit JsonValueWriter(Common::IJSONSerializer& context);

    // The finished value; the writer is empty afterwards.
    nlohmann::json take();

    void null() override { place(nullptr); }
    void boolean(bool value) override { place(value); }
    void signedNumber(std::int64_t value) override { place(value); }
    void unsignedNumber(std::uint64_t value) override { place(value); }
    void floatNumber(double value) override { place(value); }
    void string(std::string_view value) override { place(value); }
    // A container is complete before anything is added to its parent again, so the pointers to the
    // open ones stay valid.
    void beginObject() override { open_.push_back(&place(nlohmann::json::object())); }
    void key(std::string_view name) override { key_.assign(name); }
    void endObject() override { open_.pop_back(); }
    void beginArray() override { open_.push_back(&place(nlohmann::json::array())); }
    void endArray() override { open_.pop_back(); }
    void rendering(Common::IJSONObject& item) override;

private:
    // Puts `value` where the next value goes and returns it there.
    nlohmann::json& place(nlohmann::json value);

    Common::IJSONSerializer& context_;
    std::shared_ptr<Common::IJSONSerializer> sub_;  // made for the first held structure
    nlohmann::json result_;
    std::vector<nlohmann::json*> open_;  // the objects and arrays being filled, innermost last
    std::string key_;                    // the name of the next member
};

}  // namespace Serialization
