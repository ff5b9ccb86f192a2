/*
 * Places written tokens into a JSON value, tracking open containers and the pending member name.
 */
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
    // With no open container, the value becomes the whole result.
    if (open_.empty()) return result_ = std::move(value);
    json& container = *open_.back();
    // Assigning under key_ replaces any earlier value, so a member given twice keeps its last
    // value.
    if (container.is_object()) return container[key_] = std::move(value);
    container.push_back(std::move(value));
    return container.back();
}

void JsonValueWriter::rendering(Common::IJSONObject& item)
{
    // The sub-serializer is made once and reused for every held structure; its latest value is
    // placed.
    if (!sub_) sub_ = context_.createSerializer();
    item.Accept(*sub_);
    place(sub_->getJSON());
}

}  // namespace Serialization
