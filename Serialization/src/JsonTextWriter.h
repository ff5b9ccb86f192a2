#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "JsonWriter.h"

namespace Serialization {

// Writes the rendering straight as compact JSON text: the bytes that dumping the JSON library's
// value of the same rendering gives (non-ASCII as UTF-8, invalid sequences replaced), without
// building that value. Structures held by the object are rendered in place by their own visitors.
// Members are written as they come; an object whose members did not come in name order is put in
// order when it ends, so visitors that name their members in order spare that work. Member names
// need no escaping (visitors name members with literal identifiers).
class JsonTextWriter final : public JsonWriter {
public:
    JsonTextWriter();
    ~JsonTextWriter() override;
    JsonTextWriter(const JsonTextWriter&) = delete;
    JsonTextWriter& operator=(const JsonTextWriter&) = delete;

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
    // One member of an open object: where `"name":value` lies in the text, and its name.
    struct Member {
        std::string_view name;
        std::uint64_t prefix;  // the name's first eight bytes, big-endian, zero-padded
        std::size_t begin;
        std::size_t end;
    };
    // An open object or array. Kept for reuse when closed, so that their vectors keep capacity.
    struct Level {
        bool object = false;
        bool inOrder = true;    // every member so far came after the one before in name order
        std::size_t start = 0;  // where the first member or element begins
        std::size_t count = 0;
        std::vector<Member> members;
    };

    // Room for `bytes` more bytes at the end of the text; returns where they go.
    char* extend(std::size_t bytes)
    {
        if (size_ + bytes > buffer_.size()) grow(bytes);
        char* at = buffer_.data() + size_;
        size_ += bytes;
        return at;
    }
    void grow(std::size_t bytes);
    void append(std::string_view bytes);
    void append(char byte) { *extend(1) = byte; }
    template <typename Number>
    void appendDigits(Number value);
    void open(char bracket, bool object);
    void separate();
    static bool nameLess(const Member& left, const Member& right);
    void sortMembers(Level& level);

    // Its size is the room made so far; the text is its first size_ bytes. Kept by the thread for
    // its next writer: a large rendering then needs no growing, copying and fresh pages each time.
    std::string buffer_;
    std::size_t size_ = 0;
    std::vector<Level> levels_;
    std::size_t depth_ = 0;
    std::vector<std::size_t> order_;  // scratch of sortMembers
    std::string members_;             // scratch of sortMembers
};

}  // namespace Serialization
