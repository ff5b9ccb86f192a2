#include "JsonValueWriter.h"

#include <utility>

namespace Serialization {

using nlohmann::json;

JsonValueWriter::JsonValueWriter(Common::IJSONSerializer& context) : context_(context) {}

json JsonValueWriter::take()
{
    open_.clear();
    return std::exchange(result_, json());
}

json& JsonValueWriter::place(json value)
{
    if (open_.empty()) return result_ = std::move(value);
    json& container = *open_.back();
    if (container.is_object()) return container[key_] = std::move(value);
    container.push_back(std::move(value));
    return container.back();
}

void JsonValueWriter::null() { place(nullptr); }
void JsonValueWriter::boolean(bool value) { place(value); }
void JsonValueWriter::signedNumber(std::int64_t value) { place(value); }
void JsonValueWriter::unsignedNumber(std::uint64_t value) { place(value); }
void JsonValueWriter::floatNumber(double value) { place(value); }
void JsonValueWriter::string(std::string_view value) { place(value); }

// A container is complete before anything is added to its parent again, so the pointers to the
// open ones stay valid.
void JsonValueWriter::beginObject() { open_.push_back(&place(json::object())); }
void JsonValueWriter::key(std::string_view name) { key_.assign(name); }
void JsonValueWriter::endObject() { open_.pop_back(); }
void JsonValueWriter::beginArray() { open_.push_back(&place(json::array())); }
void JsonValueWriter::endArray() { open_.pop_back(); }

void JsonValueWriter::rendering(Common::IJSONObject& item)
{
    if (!sub_) sub_ = context_.createSerializer();
    item.Accept(*sub_);
    place(sub_->getJSON());
}

}  // namespace Serialization
