#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "JsonWriter.h"

namespace Serialization {

// Writes the rendering straight as compact JSON text: the bytes that dumping the JSON library's
// value of the same rendering gives (non-ASCII as UTF-8, invalid sequences replaced), without
// building that value. Structures held by the object are rendered in place by their own visitors.
// Member names are taken to be plain ASCII names: their order is that of their escaped text.
class JsonTextWriter final : public JsonWriter {
public:
    // The text written so far; the writer starts again empty.
    std::string take();

    void null() override;
    void boolean(bool value) override;
    void signedNumber(std::int64_t value) override;
    void unsignedNumber(std::uint64_t value) override;
    void floatNumber(double value) override;
    void string(std::string_view value) override;
    void beginObject() override;
    void key(std::string_view name) override;
    void endObject() override;
    void beginArray() override;
    void endArray() override;
    void rendering(Common::IJSONObject& item) override;

private:
    // Offsets into text_ of one member: its quoted name, then ':' and the value up to `end`.
    struct Member {
        std::size_t begin;
        std::size_t nameEnd;
        std::size_t end;
    };
    // An open object or array. Kept for reuse when closed, so that their vectors keep capacity.
    struct Level {
        bool object = false;
        std::size_t start = 0;  // where the first member or element begins
        std::size_t count = 0;
        std::vector<Member> members;
    };

    Level& open(bool object);
    void separate();
    void quoted(std::string_view value);
    bool nameLess(const Member& left, const Member& right) const;
    void sortMembers(Level& level);

    std::string text_;
    std::vector<Level> levels_;
    std::size_t depth_ = 0;
    std::vector<std::size_t> order_;  // scratch of sortMembers
    std::string sorted_;              // scratch of sortMembers
};

}  // namespace Serialization
