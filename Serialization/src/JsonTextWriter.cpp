#include "JsonTextWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numeric>
#include <utility>

#include <nlohmann/json.hpp>

#include "VisitorSelection.h"

namespace Serialization {

std::string JsonTextWriter::take()
{
    depth_ = 0;
    return std::exchange(text_, std::string());
}

JsonTextWriter::Level& JsonTextWriter::open(bool object)
{
    separate();
    text_.push_back(object ? '{' : '[');
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.object = object;
    level.start = text_.size();
    level.count = 0;
    level.members.clear();
    return level;
}

// Before a value: the comma between array elements. A member's comma goes before its name.
void JsonTextWriter::separate()
{
    if (depth_ == 0) return;
    Level& level = levels_[depth_ - 1];
    if (level.object) return;
    if (level.count++ > 0) text_.push_back(',');
}

void JsonTextWriter::null()
{
    separate();
    text_.append("null");
}

void JsonTextWriter::boolean(bool value)
{
    separate();
    text_.append(value ? "true" : "false");
}

void JsonTextWriter::signedNumber(std::int64_t value)
{
    separate();
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    text_.append(digits.data(), end);
}

void JsonTextWriter::unsignedNumber(std::uint64_t value)
{
    separate();
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    text_.append(digits.data(), end);
}

// The library's own shortest round-trip formatting (what its dump uses for doubles), so that 12.0
// stays "12.0" and a widened 0.1f reads 0.10000000149011612 exactly as in a dumped value.
void JsonTextWriter::floatNumber(double value)
{
    separate();
    if (!std::isfinite(value)) {
        text_.append("null");
        return;
    }
    std::array<char, 64> digits;
    const char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
    text_.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

void JsonTextWriter::string(std::string_view value)
{
    separate();
    quoted(value);
}

// Plain printable ASCII goes as it is; anything that needs escaping, or checking as UTF-8, is left
// to the library so that escapes and replacements are its own.
void JsonTextWriter::quoted(std::string_view value)
{
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (plain) {
        text_.push_back('"');
        text_.append(value);
        text_.push_back('"');
    } else {
        text_.append(nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

void JsonTextWriter::beginObject() { open(true); }

void JsonTextWriter::key(std::string_view name)
{
    Level& level = levels_[depth_ - 1];
    if (level.count++ > 0) {
        level.members.back().end = text_.size();
        text_.push_back(',');
    }
    const std::size_t begin = text_.size();
    quoted(name);
    level.members.push_back({begin, text_.size(), 0});
    text_.push_back(':');
}

void JsonTextWriter::endObject()
{
    Level& level = levels_[depth_ - 1];
    if (!level.members.empty()) level.members.back().end = text_.size();
    const auto& members = level.members;
    for (std::size_t i = 1; i < members.size(); ++i) {
        if (!nameLess(members[i - 1], members[i])) {
            sortMembers(level);
            break;
        }
    }
    text_.push_back('}');
    --depth_;
}

bool JsonTextWriter::nameLess(const Member& left, const Member& right) const
{
    // Compared without their quotes: a name that is a prefix of another comes first.
    return text_.compare(left.begin + 1, left.nameEnd - left.begin - 2, text_, right.begin + 1,
                         right.nameEnd - right.begin - 2) < 0;
}

// Rewrites the members of `level` in name order; of a name given twice, the last value stays.
void JsonTextWriter::sortMembers(Level& level)
{
    const auto& members = level.members;
    order_.resize(members.size());
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return nameLess(members[a], members[b]); });
    sorted_.clear();
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const bool replacedLater = i + 1 < order_.size() && !nameLess(members[order_[i]], members[order_[i + 1]]);
        if (replacedLater) continue;
        if (!sorted_.empty()) sorted_.push_back(',');
        const Member& member = members[order_[i]];
        sorted_.append(text_, member.begin, member.end - member.begin);
    }
    text_.replace(level.start, text_.size() - level.start, sorted_);
}

void JsonTextWriter::beginArray() { open(false); }

void JsonTextWriter::endArray()
{
    text_.push_back(']');
    --depth_;
}

void JsonTextWriter::rendering(Common::IJSONObject& item) { writeRendering(*this, item); }

}  // namespace Serialization
