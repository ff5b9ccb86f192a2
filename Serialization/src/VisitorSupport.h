#pragma once

// Helpers shared by the visitors; included by visitor sources only.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "IJSONObject.h"
#include "IJSONSerializer.h"
#include "JSONSerializerException.h"
#include "KorvoIDGenerator.h"

namespace Serialization::VisitorSupport {

// Checked cast to the visitor's own class: another class does not fit (code 2).
template <typename T>
T& castTo(Common::IJSONObject& object)
{
    if (auto* cast = dynamic_cast<T*>(&object)) return *cast;
    throw JSONSerializerException(JSONSerializerException::DoesNotFit);
}

[[noreturn]] inline void throwNotSupported() { throw JSONSerializerException(JSONSerializerException::NotSupported); }

[[noreturn]] inline void throwDoesNotFit() { throw JSONSerializerException(JSONSerializerException::DoesNotFit); }

// Members are looked up by name, so anything but a JSON object is the library's type error.
inline void requireObject(const nlohmann::json& value)
{
    if (!value.is_object())
        throw nlohmann::json::type_error::create(302, std::string("type must be object, but is ") + value.type_name(),
                                                 &value);
}

// A structure held by a model object, rendered by a serializer of the caller's kind.
inline nlohmann::json renderMember(Common::IJSONSerializer& context, Common::IJSONObject& member)
{
    auto serializer = context.createSerializer();
    member.Accept(*serializer);
    return serializer->getJSON();
}

// A list of structures: one sub-serializer for all elements, the array in list order.
template <typename T>
nlohmann::json renderList(Common::IJSONSerializer& context, std::vector<T>& items)
{
    auto serializer = context.createSerializer();
    nlohmann::json array = nlohmann::json::array();
    for (auto& item : items) {
        item.Accept(*serializer);
        array.push_back(serializer->getJSON());
    }
    return array;
}

inline std::string idText(const Common::Identifier& id) { return Common::KorvoIDGenerator::toString(id); }

}  // namespace Serialization::VisitorSupport
