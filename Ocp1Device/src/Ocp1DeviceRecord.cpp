/*
 * Turns a DeviceRecord into JSON bytes and back, and derives from a tree the settings that can be
 * written to a device. Writing runs toJson through objectJson, propertyJson and valueJson, where a
 * value with no JSON form drops only its own property; bytes then dumps the result compactly.
 * Reading runs parse, which bounds size and nesting and then picks fromOwn or fromSimulator by the
 * "format" member. Every reading helper throws Refused at the first field that is missing or of
 * the wrong kind or range, and parse turns that into a logged warning and nullopt. The field names
 * written and those read must stay the same on both sides.
 */
#include "Ocp1DeviceRecord.h"

#include <algorithm>
#include <tuple>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "Logger.h"

namespace Ocp1Device {

// Named, not anonymous: in a unity build these short names meet other files' helpers.
namespace recordJson {

using nlohmann::json;
using Ocp1::PropertyValue;
using Ocp1::ValueType;

// Deepest nesting parse accepts; the parse callback throws TooDeep past it.
constexpr int kMaxDepth = 16;
// The second format parse accepts, read by fromSimulator.
constexpr const char* kSimulatorFormat = "vesk";

// Why a document is not a record; caught in parse.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Not a Refused, so parse catches it on its own and its log can name the depth limit.
class TooDeep : public std::exception {};

// The "type" name written for each value alternative. nameOf fails with logic_error if an
// alternative is missing here, and keyOf refuses any name not listed. Names must therefore be
// distinct, and renaming one makes records already stored under it unreadable.
const std::pair<ValueType, const char*> kTypeNames[] = {
    {ValueType::Boolean, "boolean"},
    {ValueType::Int32, "int32"},
    {ValueType::Uint8, "uint8"},
    {ValueType::Uint16, "uint16"},
    {ValueType::Uint32, "uint32"},
    {ValueType::Uint64, "uint64"},
    {ValueType::Float32, "float32"},
    {ValueType::String, "string"},
    {ValueType::ClassID, "classID"},
    {ValueType::StringList, "stringList"},
    {ValueType::BooleanList, "booleanList"},
    {ValueType::PortList, "portList"},
    {ValueType::ObjectIdentificationList, "objectIdentificationList"},
    {ValueType::VersionList, "versionList"},
    {ValueType::ModelDescription, "modelDescription"},
    {ValueType::ImpedanceSweep, "impedanceSweep"},
};

// The "kind" names of a record in the own format; fromSimulator sets the kind without them.
const std::pair<DeviceInstance::Kind, const char*> kKindNames[] = {
    {DeviceInstance::Kind::Live, "live"},
    {DeviceInstance::Kind::Placeholder, "placeholder"},
    {DeviceInstance::Kind::Virtual, "virtual"},
};

// The setter that writes what a getter reads.
const std::pair<Ocp1::Operation, Ocp1::Operation> kSetters[] = {
    {Ocp1::Operation::GetEnabled, Ocp1::Operation::SetEnabled},
    {Ocp1::Operation::GetLabel, Ocp1::Operation::SetLabel},
    {Ocp1::Operation::GetGain, Ocp1::Operation::SetGain},
    {Ocp1::Operation::GetFrequency, Ocp1::Operation::SetFrequency},
    {Ocp1::Operation::GetPosition, Ocp1::Operation::SetPosition},
    {Ocp1::Operation::GetSetting, Ocp1::Operation::SetSetting},
    {Ocp1::Operation::GetState, Ocp1::Operation::SetState},
    {Ocp1::Operation::GetDeviceName, Ocp1::Operation::SetDeviceName},
};

// Linear search. The key comes from this code's own enums, so a miss throws logic_error rather
// than Refused, and parse does not catch it.
template <class Key, class Name, std::size_t N>
const char* nameOf(const std::pair<Key, Name> (&table)[N], Key key)
{
    for (const auto& [k, name] : table) {
        if (k == key) return name;
    }
    throw std::logic_error("Ocp1Device record: a name is missing");
}

// Exact, case-sensitive match. The name is cut to 32 characters in the message so that a long
// input cannot flood the log.
template <class Key, class Name, std::size_t N>
Key keyOf(const std::pair<Key, Name> (&table)[N], const std::string& name, const char* what)
{
    for (const auto& [key, n] : table) {
        if (name == n) return key;
    }
    throw Refused(std::string("unknown ") + what + " \"" + name.substr(0, 32) + "\"");
}

// ---- writing

// Floats outside the finite numbers have no JSON form: such a value is left out of the record.
bool representable(float value) { return std::isfinite(value); }

// All or nothing: one NaN or infinity in the list yields nullopt, which drops the whole impedance
// sweep and so its property.
std::optional<json> floatsJson(const std::vector<float>& values)
{
    auto array = json::array();
    for (float v : values) {
        if (!representable(v)) return std::nullopt;
        array.push_back(v);
    }
    return array;
}

// One branch per PropertyValue alternative, picked at compile time. The final static_assert makes
// any alternative added to the variant fail to compile until it gets a branch. Each branch's JSON
// shape must match what valueFrom reads for the same type.
std::optional<json> valueJson(const PropertyValue& value)
{
    return std::visit(
        [](const auto& v) -> std::optional<json> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, float>) {
                if (!representable(v)) return std::nullopt;
                return json(v);
            } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                                 std::is_same_v<T, Ocp1::ClassID> || std::is_same_v<T, std::vector<std::string>>) {
                // Booleans, integers, strings, class IDs and string lists map straight onto JSON
                // values.
                return json(v);
            } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
                auto array = json::array();
                for (bool flag : v) array.push_back(flag);
                return array;
            } else if constexpr (std::is_same_v<T, std::vector<Ocp1::Port>>) {
                auto array = json::array();
                for (const auto& p : v) {
                    // These keys must match the member names valueFrom reads for PortList.
                    array.push_back({{"owner", p.owner}, {"mode", p.mode}, {"index", p.index}, {"name", p.name}});
                }
                return array;
            } else if constexpr (std::is_same_v<T, std::vector<Ocp1::ObjectIdentification>>) {
                auto array = json::array();
                for (const auto& o : v) {
                    array.push_back({{"ono", o.ono},
                                     {"class", o.classIdentification.classID},
                                     {"classVersion", o.classIdentification.version}});
                }
                return array;
            } else if constexpr (std::is_same_v<T, std::vector<Ocp1::Version>>) {
                auto array = json::array();
                for (const auto& x : v) {
                    array.push_back(
                        {{"major", x.major}, {"minor", x.minor}, {"build", x.build}, {"component", x.component}});
                }
                return array;
            } else if constexpr (std::is_same_v<T, Ocp1::Boxed<Ocp1::ModelDescription>>) {
                return json{{"manufacturer", v->manufacturer}, {"name", v->name}, {"version", v->version}};
            } else {
                static_assert(std::is_same_v<T, Ocp1::Boxed<Ocp1::ImpedanceSweep>>);
                auto resistances = floatsJson(v->resistances);
                auto phases = floatsJson(v->phases);
                auto frequencies = floatsJson(v->frequencies);
                if (!resistances || !phases || !frequencies) return std::nullopt;
                return json{{"resistances", std::move(*resistances)},
                            {"phases", std::move(*phases)},
                            {"frequencies", std::move(*frequencies)}};
            }
        },
        value);
}

// Yields JSON null when the value has no JSON form, and objectJson skips that. The id is written
// as the two-number array [defLevel, propertyIndex], the shape propertyFrom insists on.
json propertyJson(Ocp1::PropertyID id, const Ocp1::PropertyState& state)
{
    auto value = valueJson(*state.value);
    if (!value) return nullptr;
    json property = {{"id", {id.defLevel, id.propertyIndex}},
                     {"type", nameOf(kTypeNames, Ocp1::typeOf(*state.value))},
                     {"value", std::move(*value)}};
    // Bounds of another type than the value's would not read back.
    for (const auto& [key, bound] : {std::pair{"min", &state.minimum}, std::pair{"max", &state.maximum}}) {
        // A missing bound is left out, and so is one holding another alternative than the value,
        // say an int32 bound on a float32 value. A bound with no JSON form is dropped too, while
        // the property itself stays.
        if (!*bound || (*bound)->index() != state.value->index()) continue;
        if (auto b = valueJson(**bound)) property[key] = std::move(*b);
    }
    return property;
}

// The object's kind is not written; objectFrom derives it again from the class ID.
json objectJson(const Ocp1::ObjectInfo& object)
{
    json entry = {{"ono", object.ono},
                  {"class", object.classIdentification.classID},
                  {"classVersion", object.classIdentification.version},
                  {"owner", object.owner},
                  {"role", object.role}};
    // Members and properties are left out when empty, and objectFrom treats both as optional.
    if (!object.members.empty()) entry["members"] = object.members;
    auto properties = json::array();
    for (const auto& [id, state] : object.properties) {
        // A property never fetched has no value and is not recorded.
        if (!state.value) continue;
        if (auto property = propertyJson(id, state); !property.is_null()) properties.push_back(std::move(property));
    }
    if (!properties.empty()) entry["properties"] = std::move(properties);
    return entry;
}

// ---- reading

const json& member(const json& object, const char* name)
{
    // Any missing required member refuses the whole record.
    const auto found = object.find(name);
    if (found == object.end()) throw Refused(std::string("no \"") + name + "\"");
    return *found;
}

// These checkers return their argument, so that a check can wrap the expression that uses it.
const json& objectIn(const json& value, const char* what)
{
    if (!value.is_object()) throw Refused(std::string(what) + " is not an object");
    return value;
}

const json& arrayIn(const json& value, const char* what)
{
    if (!value.is_array()) throw Refused(std::string(what) + " is not an array");
    return value;
}

std::string text(const json& value, const char* what)
{
    if (!value.is_string()) throw Refused(std::string(what) + " is not a string");
    return value.get<std::string>();
}

// Accepts a JSON integer only when it fits T. nlohmann keeps non-negative integers as unsigned, so
// those are tested against T's maximum, and negative ones pass only for a signed T. A number
// stored as floating point is refused, even 3.0. For example, whole<std::uint8_t> takes 255 but
// refuses 256 and -1, and whole<std::int32_t> takes -5.
template <class T>
T whole(const json& value, const char* what)
{
    using Limits = std::numeric_limits<T>;
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(Limits::max())) return static_cast<T>(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (Limits::is_signed && v >= static_cast<std::int64_t>(Limits::min()) &&
            v <= static_cast<std::int64_t>(Limits::max())) {
            return static_cast<T>(v);
        }
    }
    throw Refused(std::string(what) + " is not a whole number of its range");
}

// Takes any JSON number, integer ones included, and narrows it to a float. A magnitude above the
// largest float, such as 1e39, is refused rather than turned into infinity.
float float32(const json& value, const char* what)
{
    if (!value.is_number()) throw Refused(std::string(what) + " is not a number");
    const double v = value.get<double>();
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) {
        throw Refused(std::string(what) + " is out of a float's range");
    }
    return static_cast<float>(v);
}

bool boolean(const json& value, const char* what)
{
    if (!value.is_boolean()) throw Refused(std::string(what) + " is not true or false");
    return value.get<bool>();
}

// Reads every element with read, in order. The element type comes from read's return type, since
// decltype does not call it. The first bad element refuses the whole list.
template <class Read>
auto listOf(const json& value, const char* what, Read&& read)
{
    std::vector<decltype(read(value))> items;
    for (const json& item : arrayIn(value, what)) items.push_back(read(item));
    return items;
}

// A class ID is a non-empty array of 16-bit fields.
Ocp1::ClassID classID(const json& value)
{
    auto id = listOf(value, "class", [](const json& field) { return whole<std::uint16_t>(field, "class field"); });
    if (id.empty()) throw Refused("empty class");
    return id;
}

std::vector<float> floats(const json& value, const char* what)
{
    return listOf(value, what, [what](const json& v) { return float32(v, what); });
}

// type is the one named by the property's "type" member, so the same JSON 5 becomes an int32 or a
// uint8 as named. A value outside a narrower type's range is refused, not cut down.
PropertyValue valueFrom(const json& v, ValueType type)
{
    switch (type) {
    case ValueType::Boolean: return boolean(v, "value");
    case ValueType::Int32: return whole<std::int32_t>(v, "value");
    case ValueType::Uint8: return whole<std::uint8_t>(v, "value");
    case ValueType::Uint16: return whole<std::uint16_t>(v, "value");
    case ValueType::Uint32: return whole<std::uint32_t>(v, "value");
    case ValueType::Uint64: return whole<std::uint64_t>(v, "value");
    case ValueType::Float32: return float32(v, "value");
    case ValueType::String: return text(v, "value");
    case ValueType::ClassID: return classID(v);
    case ValueType::StringList: return listOf(v, "value", [](const json& s) { return text(s, "list item"); });
    case ValueType::BooleanList: {
        std::vector<bool> flags;
        for (const json& flag : arrayIn(v, "value")) flags.push_back(boolean(flag, "list item"));
        return flags;
    }
    case ValueType::PortList:
        return listOf(v, "value", [](const json& p) {
            objectIn(p, "port");
            // Braced initialisation evaluates its parts left to right, so the first missing or bad
            // field in this order is the one reported.
            return Ocp1::Port{whole<std::uint32_t>(member(p, "owner"), "port owner"),
                              whole<std::uint8_t>(member(p, "mode"), "port mode"),
                              whole<std::uint16_t>(member(p, "index"), "port index"), text(member(p, "name"), "port name")};
        });
    case ValueType::ObjectIdentificationList:
        return listOf(v, "value", [](const json& o) {
            objectIn(o, "object identification");
            return Ocp1::ObjectIdentification{
                whole<std::uint32_t>(member(o, "ono"), "ono"),
                {classID(member(o, "class")), whole<std::uint16_t>(member(o, "classVersion"), "class version")}};
        });
    case ValueType::VersionList:
        return listOf(v, "value", [](const json& x) {
            objectIn(x, "version");
            return Ocp1::Version{whole<std::uint32_t>(member(x, "major"), "major"),
                                 whole<std::uint32_t>(member(x, "minor"), "minor"),
                                 whole<std::uint32_t>(member(x, "build"), "build"),
                                 whole<std::uint16_t>(member(x, "component"), "component")};
        });
    case ValueType::ModelDescription:
        objectIn(v, "model description");
        return Ocp1::ModelDescription{text(member(v, "manufacturer"), "manufacturer"), text(member(v, "name"), "name"),
                                      text(member(v, "version"), "version")};
    case ValueType::ImpedanceSweep:
        objectIn(v, "impedance sweep");
        return Ocp1::ImpedanceSweep{floats(member(v, "resistances"), "resistances"),
                                    floats(member(v, "phases"), "phases"),
                                    floats(member(v, "frequencies"), "frequencies")};
    }
    // Reached only for a ValueType value outside the named cases.
    throw Refused("unknown value type");
}

// The id must be exactly two 16-bit numbers. min and max are optional and are read with the
// value's type, so a bound of another type is refused here.
std::pair<Ocp1::PropertyID, Ocp1::PropertyState> propertyFrom(const json& entry)
{
    objectIn(entry, "property");
    const json& id = arrayIn(member(entry, "id"), "property id");
    if (id.size() != 2) throw Refused("a property id has two numbers");
    const Ocp1::PropertyID property{whole<std::uint16_t>(id[0], "property id"),
                                    whole<std::uint16_t>(id[1], "property id")};
    const ValueType type = keyOf(kTypeNames, text(member(entry, "type"), "property type"), "value type");
    Ocp1::PropertyState state;
    state.value = valueFrom(member(entry, "value"), type);
    if (const auto min = entry.find("min"); min != entry.end()) state.minimum = valueFrom(*min, type);
    if (const auto max = entry.find("max"); max != entry.end()) state.maximum = valueFrom(*max, type);
    return {property, std::move(state)};
}

Ocp1::ObjectInfo objectFrom(const json& entry)
{
    objectIn(entry, "tree entry");
    Ocp1::ObjectInfo object;
    object.ono = whole<std::uint32_t>(member(entry, "ono"), "ono");
    object.classIdentification.classID = classID(member(entry, "class"));
    object.classIdentification.version = whole<std::uint16_t>(member(entry, "classVersion"), "class version");
    // Kind is recomputed from the class ID, using the nearest known class when the exact one is
    // not known.
    object.kind = Ocp1::nearestKnownClass(object.classIdentification.classID).kind;
    object.owner = whole<std::uint32_t>(member(entry, "owner"), "owner");
    object.role = text(member(entry, "role"), "role");
    if (const auto members = entry.find("members"); members != entry.end()) {
        object.members = listOf(*members, "members", [](const json& m) { return whole<std::uint32_t>(m, "member"); });
    }
    if (const auto properties = entry.find("properties"); properties != entry.end()) {
        for (const json& p : arrayIn(*properties, "properties")) object.properties.push_back(propertyFrom(p));
    }
    return object;
}

// Only version 1 is read, and any other version is refused outright. The tree keeps its stored
// order.
DeviceRecord fromOwn(const json& document)
{
    if (whole<std::uint32_t>(member(document, "version"), "version") != 1) throw Refused("version is not 1");
    DeviceRecord record;
    record.descriptor = text(member(document, "descriptor"), "descriptor");
    record.typeId = text(member(document, "typeId"), "typeId");
    record.kind = keyOf(kKindNames, text(member(document, "kind"), "kind"), "kind");
    for (const json& entry : arrayIn(member(document, "tree"), "tree")) record.tree.push_back(objectFrom(entry));
    return record;
}

// The simulator's record: who and what the device is; its values are in the simulator's terms.
DeviceRecord fromSimulator(const json& document)
{
    // Only who and what the device is comes from this format; the record's tree stays empty.
    DeviceRecord record;
    record.descriptor = text(member(document, "descriptor"), "descriptor");
    record.typeId = text(member(document, "type_id"), "type_id");
    // A simulator record is never Live: true for "virtual" gives Virtual, and false gives
    // Placeholder.
    record.kind = boolean(member(document, "virtual"), "virtual") ? DeviceInstance::Kind::Virtual
                                                                   : DeviceInstance::Kind::Placeholder;
    return record;
}

}  // namespace recordJson

// Writes format and version exactly as parse and fromOwn require, so bytes and parse round-trip,
// less any property whose value had no JSON form.
nlohmann::json DeviceRecord::toJson() const
{
    using namespace recordJson;
    auto objects = json::array();
    for (const Ocp1::ObjectInfo& object : tree) objects.push_back(objectJson(object));
    return {{"format", Format},     {"version", 1},
            {"descriptor", descriptor}, {"typeId", typeId},
            {"kind", nameOf(kKindNames, kind)}, {"tree", std::move(objects)}};
}

std::vector<std::uint8_t> DeviceRecord::bytes() const
{
    using namespace recordJson;
    // Texts come from devices, which the codec checked, or from writes to an unbound instance, which
    // it checked too; replace keeps a record writable whatever slipped through.
    const std::string text = toJson().dump(-1, ' ', false, json::error_handler_t::replace);
    // The record is the compact JSON text as bytes, with no terminating zero.
    return {text.begin(), text.end()};
}

std::optional<DeviceRecord> DeviceRecord::parse(const std::vector<std::uint8_t>& bytes)
{
    using namespace recordJson;
    // Checked before parsing, so an oversized document is never parsed at all.
    if (bytes.size() > MaxBytes) {
        KORVO_LOG(Warning) << "OCP.1 device record refused: " << bytes.size() << " bytes";
        return std::nullopt;
    }
    try {
        // nlohmann calls this for every parse event with the current nesting depth, and throwing
        // from it stops the parse at once.
        const json document = json::parse(bytes.begin(), bytes.end(), [](int depth, json::parse_event_t, json&) {
            if (depth > kMaxDepth) throw TooDeep();
            return true;
        });
        objectIn(document, "the record");
        const std::string format = text(member(document, "format"), "format");
        DeviceRecord record;
        if (format == Format) {
            record = fromOwn(document);
        } else if (format == kSimulatorFormat) {
            record = fromSimulator(document);
        } else {
            throw Refused("format \"" + format.substr(0, 32) + "\" is not known");
        }
        // An empty descriptor is refused in either format.
        if (record.descriptor.empty()) throw Refused("empty descriptor");
        return record;
    } catch (const Refused& e) {
        KORVO_LOG(Warning) << "OCP.1 device record refused: " << e.what();
    } catch (const TooDeep&) {
        KORVO_LOG(Warning) << "OCP.1 device record refused: nested deeper than " << kMaxDepth << " levels";
    } catch (const json::exception& e) {
        KORVO_LOG(Warning) << "OCP.1 device record refused: " << e.what();
    }
    return std::nullopt;
}

// For each object, keeps every valued property at defLevel 3 or above whose getter pairs in
// kSetters with a setter that the object's class also has. Every other property, including those
// at lower levels, yields no setting. For example, a gain property on a class that offers SetGain
// yields one setting carrying SetGain and the stored value.
std::vector<DeviceRecord::Setting> DeviceRecord::settingsOf(const std::vector<Ocp1::ObjectInfo>& tree)
{
    using namespace recordJson;
    std::vector<Setting> settings;
    for (const Ocp1::ObjectInfo& object : tree) {
        for (const auto& [id, state] : object.properties) {
            if (!state.value || id.defLevel < 3) continue;
            const auto info = Ocp1::propertyOf(object.kind, id);
            if (!info || !info->getter) continue;
            for (const auto& [getter, setter] : kSetters) {
                if (getter != *info->getter || !Ocp1::methodOf(object.kind, setter)) continue;
                settings.push_back({object.ono, object.kind, id, setter, *state.value});
            }
        }
    }
    // In one order whatever order the values were fetched or stored in, so that two trees compare.
    std::sort(settings.begin(), settings.end(), [](const Setting& a, const Setting& b) {
        // Keyed on ono and then property id. std::sort is not stable, so two settings for the same
        // property of the same object would come out in no fixed order.
        return std::tie(a.ono, a.property.defLevel, a.property.propertyIndex) <
               std::tie(b.ono, b.property.defLevel, b.property.propertyIndex);
    });
    return settings;
}

}  // namespace Ocp1Device
