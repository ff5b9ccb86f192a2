#include "JsonTextWriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "VisitorSelection.h"

namespace Serialization {

namespace {

constexpr std::size_t firstRoom = 4096;

// Bytes that a JSON string cannot hold as they are (control characters, quote, backslash), and
// those that must be checked as UTF-8.
constexpr std::array<bool, 256> needsCare = [] {
    std::array<bool, 256> table{};
    for (std::size_t byte = 0; byte < table.size(); ++byte) table[byte] = byte < 0x20 || byte >= 0x80;
    table['"'] = table['\\'] = true;
    return table;
}();

// The first eight bytes of `name` (zeros past its end) as one number that orders as they do, for
// quick comparisons.
std::uint64_t prefixOf(std::string_view name)
{
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, name.data(), std::min(name.size(), sizeof(bytes)));
    if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
    return bytes;
}

}  // namespace

namespace {

// A writer's buffer that waits for the thread's next writer; one larger than this is let go.
thread_local std::string spareBuffer;
constexpr std::size_t largestSpare = 1024 * 1024;

}  // namespace

JsonTextWriter::JsonTextWriter() : buffer_(std::exchange(spareBuffer, std::string())) {}

JsonTextWriter::~JsonTextWriter()
{
    if (buffer_.size() <= largestSpare && buffer_.size() > spareBuffer.size()) spareBuffer = std::move(buffer_);
}

std::string JsonTextWriter::take()
{
    std::string text(buffer_.data(), size_);
    size_ = 0;
    depth_ = 0;
    return text;
}

void JsonTextWriter::grow(std::size_t bytes)
{
    buffer_.resize(std::max({size_ + bytes, 2 * buffer_.size(), firstRoom}));
}

void JsonTextWriter::append(std::string_view bytes)
{
    if (!bytes.empty()) std::memcpy(extend(bytes.size()), bytes.data(), bytes.size());
}

template <typename Number>
void JsonTextWriter::appendDigits(Number value)
{
    constexpr std::size_t room = 24;
    char* at = extend(room);
    const char* end = std::to_chars(at, at + room, value).ptr;
    size_ -= room - static_cast<std::size_t>(end - at);
}

void JsonTextWriter::open(char bracket, bool object)
{
    separate();
    append(bracket);
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.object = object;
    level.inOrder = true;
    level.start = size_;
    level.count = 0;
    level.members.clear();
}

// Before a value: the comma between array elements. A member's comma goes before its name.
void JsonTextWriter::separate()
{
    if (depth_ == 0) return;
    Level& level = levels_[depth_ - 1];
    if (!level.object && level.count++ > 0) append(',');
}

void JsonTextWriter::null()
{
    separate();
    append("null");
}

void JsonTextWriter::boolean(bool value)
{
    separate();
    append(value ? std::string_view("true") : std::string_view("false"));
}

void JsonTextWriter::signedNumber(std::int64_t value)
{
    separate();
    appendDigits(value);
}

void JsonTextWriter::unsignedNumber(std::uint64_t value)
{
    separate();
    appendDigits(value);
}

// The library's own shortest round-trip formatting (what its dump uses for doubles), so that 12.0
// stays "12.0" and a widened 0.1f reads 0.10000000149011612 exactly as in a dumped value.
void JsonTextWriter::floatNumber(double value)
{
    separate();
    if (!std::isfinite(value)) {
        append("null");
        return;
    }
    constexpr std::size_t room = 64;
    char* at = extend(room);
    const char* end = nlohmann::detail::to_chars(at, at + room, value);
    size_ -= room - static_cast<std::size_t>(end - at);
}

// Plain printable ASCII goes as it is; anything that needs escaping, or checking as UTF-8, is left
// to the library so that escapes and replacements are its own.
void JsonTextWriter::string(std::string_view value)
{
    separate();
    const bool plain =
        std::none_of(value.begin(), value.end(), [](char c) { return needsCare[static_cast<unsigned char>(c)]; });
    if (!plain) {
        append(nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return;
    }
    char* at = extend(value.size() + 2);
    *at++ = '"';
    at = std::copy(value.begin(), value.end(), at);
    *at = '"';
}

void JsonTextWriter::beginObject() { open('{', true); }

void JsonTextWriter::key(std::string_view name)
{
    Level& level = levels_[depth_ - 1];
    const bool first = level.members.empty();
    const Member member{name, prefixOf(name), size_ + (first ? 0 : 1), 0};
    if (!first) {
        Member& previous = level.members.back();
        previous.end = size_;
        level.inOrder = level.inOrder && nameLess(previous, member);
    }
    level.members.push_back(member);
    // Names are identifiers: nothing in them needs escaping.
    char* at = extend(name.size() + (first ? 3 : 4));
    if (!first) *at++ = ',';
    *at++ = '"';
    at = std::copy(name.begin(), name.end(), at);
    *at++ = '"';
    *at = ':';
}

void JsonTextWriter::endObject()
{
    Level& level = levels_[depth_ - 1];
    if (!level.inOrder) {
        level.members.back().end = size_;
        sortMembers(level);
    }
    append('}');
    --depth_;
}

bool JsonTextWriter::nameLess(const Member& left, const Member& right)
{
    if (left.prefix != right.prefix) return left.prefix < right.prefix;
    return left.name < right.name;
}

// Rewrites the members of `level` in name order; of a name given twice, the last value stays.
// Objects have a dozen members at most: an insertion sort, stable and without allocation.
void JsonTextWriter::sortMembers(Level& level)
{
    const auto& members = level.members;
    order_.resize(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        std::size_t j = i;
        for (; j > 0 && nameLess(members[i], members[order_[j - 1]]); --j) order_[j] = order_[j - 1];
        order_[j] = i;
    }
    members_.assign(buffer_.data() + level.start, size_ - level.start);
    size_ = level.start;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const Member& member = members[order_[i]];
        const bool replacedLater = i + 1 < order_.size() && !nameLess(member, members[order_[i + 1]]);
        if (replacedLater) continue;
        if (size_ > level.start) append(',');
        append(std::string_view(members_).substr(member.begin - level.start, member.end - member.begin));
    }
}

void JsonTextWriter::beginArray() { open('[', false); }

void JsonTextWriter::endArray()
{
    append(']');
    --depth_;
}

void JsonTextWriter::rendering(Common::IJSONObject& item) { writeRendering(*this, item); }

}  // namespace Serialization
