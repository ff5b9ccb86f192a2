#pragma once

// What the visitors share; included by visitor sources and headers only.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "IJSONObject.h"
#include "ISerializationVisitor.h"
#include "JSONSerializerException.h"
#include "JsonWriter.h"
#include "KorvoIDGenerator.h"
#include "OcaTypes.h"

namespace Serialization {

// A member name as a template argument (a string literal where one is expected).
template <std::size_t N>
struct Name {
    constexpr Name(const char (&text)[N]) { std::copy_n(text, N, value); }
    constexpr std::string_view view() const { return {value, N - 1}; }

    char value[N];
};

namespace VisitorSupport {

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

// The member `name`: what its getter gave in `value` (read once the getter has run), or null when
// the getter failed.
template <typename T>
void memberOrNull(JsonWriter& out, std::string_view name, OCAModel::OcaStatus status, const T& value)
{
    if (OCAModel::isOk(status)) {
        out.member(name, value);
    } else {
        out.member(name, nullptr);
    }
}

inline std::string idText(const Common::Identifier& id) { return Common::KorvoIDGenerator::toString(id); }

}  // namespace VisitorSupport

// The visitor of model class `Model`, derived from the visitor of its base class: it casts the object
// once and hands it to the static members of `Visitor`. writeMembers(out, model) writes the members
// of the rendering, calling the base visitor's writeMembers for the base members; applyMembers(value,
// model) applies a JSON object the same way. A visitor without applyMembers (devices, instances,
// events, value structures) cannot apply anything: code 0.
template <class Visitor, class Model, class Base = ISerializationVisitor>
class VisitorOf : public Base {
public:
    void write(JsonWriter& out, Common::IJSONObject& object) override
    {
        auto& model = VisitorSupport::castTo<Model>(object);
        out.beginObject();
        Visitor::writeMembers(out, model);
        out.endObject();
    }

    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override
    {
        if constexpr (requires(Model& model) { Visitor::applyMembers(value, model); }) {
            VisitorSupport::requireObject(value);
            Visitor::applyMembers(value, VisitorSupport::castTo<Model>(object));
        } else {
            VisitorSupport::throwNotSupported();
        }
    }
};

}  // namespace Serialization
