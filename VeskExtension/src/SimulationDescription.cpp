/*
 * Reads and writes the "simulation" settings. fromJson checks each amplifier entry and resolves
 * its model, layout, values, faults and loads into an AmplifierDescription. It throws InvalidInput
 * with the JSON path for unknown members, out-of-range numbers and repeated descriptors. Each
 * description keeps values, faults and loads both as given in the JSON, which equality and toJson
 * use, and in resolved form for building state. The file also converts single object values
 * between JSON and NodeValue, derives a numeric serial from the serial text, and supplies a
 * default fleet.
 */
#include "SimulationDescription.h"

#include <limits>
#include <set>

#include "JsonInput.h"
#include "Layout.h"

namespace VeskExtension {

namespace {

// Builds a default-fleet entry: the descriptor equals the serial, the channel count is the
// model's, and there is one default load per channel.
AmplifierDescription describe(const std::string& serial, const std::string& model, const std::string& name)
{
    AmplifierDescription amplifier;
    amplifier.serial = serial;
    amplifier.descriptor = serial;
    amplifier.model = ModelCatalog::find(model);
    amplifier.name = name;
    amplifier.channels = amplifier.model->channels;
    amplifier.firmware = ModelCatalog::defaultFirmware(*amplifier.model, serialNumberOf(serial));
    amplifier.resolvedLoads.resize(amplifier.channels);
    return amplifier;
}

// At most MaxFirmwareEntries entries. component (up to 65535) and major are required; name
// defaults to empty, and minor and build default to 0. Errors name paths such as
// "simulation".amplifiers[0].firmware[2].major.
std::vector<OCAModel::OcaVersion> parseFirmware(const nlohmann::json& value, const std::string& where)
{
    if (!value.is_array()) throw InvalidInput(where + " must be an array");
    if (value.size() > SimulationDescription::MaxFirmwareEntries) {
        throw InvalidInput(where + " has more than " + std::to_string(SimulationDescription::MaxFirmwareEntries) +
                           " entries");
    }
    std::vector<OCAModel::OcaVersion> firmware;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto& entry = value[i];
        const std::string at = where + "[" + std::to_string(i) + "]";
        if (!entry.is_object()) throw InvalidInput(at + " must be an object");
        rejectUnknownMembers(entry, {"component", "name", "major", "minor", "build"}, at);
        constexpr auto u32 = std::numeric_limits<std::uint32_t>::max();
        OCAModel::OcaVersion version;
        version.Component = static_cast<std::uint16_t>(
            requireUnsigned(requireMember(entry, "component", at), at + ".component", 65535));
        version.ComponentName = entry.contains("name") ? requireString(entry["name"], at + ".name", 64) : "";
        version.Major = static_cast<std::uint32_t>(requireUnsigned(requireMember(entry, "major", at), at + ".major", u32));
        version.Minor = entry.contains("minor") ? static_cast<std::uint32_t>(requireUnsigned(entry["minor"], at + ".minor", u32)) : 0;
        version.Build = entry.contains("build") ? static_cast<std::uint32_t>(requireUnsigned(entry["build"], at + ".build", u32)) : 0;
        firmware.push_back(std::move(version));
    }
    return firmware;
}

// Writes all five members, defaults included, so parseFirmware reads back the same versions.
nlohmann::json firmwareJson(const std::vector<OCAModel::OcaVersion>& firmware)
{
    auto array = nlohmann::json::array();
    for (const auto& v : firmware) {
        array.push_back({{"component", v.Component}, {"name", v.ComponentName}, {"major", v.Major},
                         {"minor", v.Minor}, {"build", v.Build}});
    }
    return array;
}

}  // namespace

NodeValue resolveNodeValue(const Node& node, const nlohmann::json& value, const std::string& where)
{
    // Objects that start actions are refused before their kind is looked at.
    if (node.behaviour == Behaviour::SoftReset || node.behaviour == Behaviour::LoadPilotCalibration ||
        node.behaviour == Behaviour::SweepMeasurement) {
        throw InvalidInput(where + " starts an action and cannot be given a value");
    }
    switch (node.kind) {
    case NodeKind::BooleanActuator:
    case NodeKind::BooleanSensor:
        // Booleans are held as 1.0 or 0.0.
        return requireBool(value, where) ? 1.0 : 0.0;
    case NodeKind::Switch:
    case NodeKind::Uint8Sensor:
    case NodeKind::Uint64Sensor: {
        // The node's maximum bounds the read and the minimum is checked after. For a Switch
        // ranging from 1 to 4, 0 is below its minimum and 5 fails requireUnsigned.
        const auto number = requireUnsigned(value, where, static_cast<std::uint64_t>(node.maximum));
        if (static_cast<double>(number) < node.minimum) throw InvalidInput(where + " is below its minimum");
        return static_cast<double>(number);
    }
    case NodeKind::Float32Actuator:
    case NodeKind::Gain:
    case NodeKind::Float32Sensor:
    case NodeKind::LevelSensor:
        return requireNumber(value, where, node.minimum, node.maximum);
    case NodeKind::StringActuator:
        return requireString(value, where, AmplifierState::MaxLabelLength);
    case NodeKind::StringSensor:
        return requireString(value, where, AmplifierState::MaxTextLength);
    default:
        // Any kind not listed here cannot take a value from settings.
        throw InvalidInput(where + " has no value of its own");
    }
}

nlohmann::json nodeValueJson(const Node& node, const NodeValue& value)
{
    // A text value is returned as is, whatever the node's kind.
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    const double number = std::get<double>(value);
    switch (node.kind) {
    case NodeKind::BooleanActuator:
    case NodeKind::BooleanSensor: return number != 0.0;
    case NodeKind::Switch:
    case NodeKind::Uint8Sensor:
    // Integer kinds turn the stored double back into an unsigned JSON number.
    case NodeKind::Uint64Sensor: return static_cast<std::uint64_t>(number);
    default: return number;
    }
}

namespace {

AmplifierDescription parseAmplifier(const nlohmann::json& entry, const std::string& at)
{
    if (!entry.is_object()) throw InvalidInput(at + " must be an object");
    rejectUnknownMembers(entry,
                         {"serial", "descriptor", "model", "name", "channels", "online", "ready", "power", "firmware",
                          "values", "faults", "loads"},
                         at);
    AmplifierDescription amplifier;
    amplifier.serial = requireString(requireMember(entry, "serial", at), at + ".serial", 64);
    // The serial is checked for emptiness here, because requireString is given only the
    // 64-character limit.
    if (amplifier.serial.empty()) throw InvalidInput(at + ".serial must not be empty");
    amplifier.descriptor = entry.contains("descriptor")
                               ? requireString(entry["descriptor"], at + ".descriptor", 256)
                               : amplifier.serial;
    if (amplifier.descriptor.empty()) throw InvalidInput(at + ".descriptor must not be empty");
    const auto model = requireString(requireMember(entry, "model", at), at + ".model", 64);
    amplifier.model = ModelCatalog::find(model);
    if (amplifier.model == nullptr) throw InvalidInput(at + ".model \"" + model + "\" is not a known model");
    // The name defaults to the serial and is held to the same limit as labels set on the device.
    amplifier.name = entry.contains("name") ? requireString(entry["name"], at + ".name", AmplifierState::MaxLabelLength)
                                            : amplifier.serial;
    // Up to ModelCatalog::MaxChannels, defaulting to the model's count; 0 passes requireUnsigned
    // and is refused next.
    amplifier.channels = entry.contains("channels")
                             ? static_cast<std::uint16_t>(requireUnsigned(entry["channels"], at + ".channels",
                                                                          ModelCatalog::MaxChannels))
                             : amplifier.model->channels;
    if (amplifier.channels == 0) throw InvalidInput(at + ".channels must be at least 1");
    if (entry.contains("online")) amplifier.online = requireBool(entry["online"], at + ".online");
    if (entry.contains("ready")) amplifier.ready = requireBool(entry["ready"], at + ".ready");
    if (entry.contains("power")) {
        // 0 passes requireUnsigned with a maximum of 3, so it is refused separately.
        amplifier.power = static_cast<std::uint8_t>(requireUnsigned(entry["power"], at + ".power", 3));
        if (amplifier.power == 0) throw InvalidInput(at + ".power must be 1 (on), 2 (standby) or 3 (off)");
    }
    if (entry.contains("firmware")) {
        amplifier.firmwareGiven = true;
        amplifier.firmware = parseFirmware(entry["firmware"], at + ".firmware");
    } else {
        // Unless firmware is given, the model's default versions are derived from the serial's
        // number.
        amplifier.firmware = ModelCatalog::defaultFirmware(*amplifier.model, serialNumberOf(amplifier.serial));
    }
    // The layout is built for the entry's channel count, so a role on an added channel is
    // accepted.
    const auto layout = Layout::get(*amplifier.model, amplifier.channels);
    if (entry.contains("values")) {
        const auto& values = entry["values"];
        if (!values.is_object()) throw InvalidInput(at + ".values must be an object of roles and values");
        for (const auto& [role, value] : values.items()) {
            // The role is cut to 96 characters in the message.
            const std::string where = at + ".values[\"" + role.substr(0, 96) + "\"]";
            const auto node = layout->indexOfRole(role);
            if (!node) throw InvalidInput(where + " is not an object of this model");
            amplifier.resolvedValues.emplace_back(*node, resolveNodeValue(layout->node(*node), value, where));
        }
        // The JSON is kept only after every role has resolved, so values and resolvedValues hold
        // the same roles.
        amplifier.values = values;
    }
    if (entry.contains("faults")) {
        amplifier.resolvedFaults = ObjectFaults::fromJson(entry["faults"], *layout, at + ".faults");
        amplifier.faults = entry["faults"];
    }
    if (entry.contains("loads")) {
        amplifier.resolvedLoads = ChannelLoad::fromJson(entry["loads"], amplifier.channels, at + ".loads");
        amplifier.loads = entry["loads"];
    } else {
        // Without loads there is still one default ChannelLoad per channel, which update and
        // showLoadFaults index by channel.
        amplifier.resolvedLoads.resize(amplifier.channels);
    }
    return amplifier;
}

}  // namespace

bool AmplifierDescription::operator==(const AmplifierDescription& other) const
{
    // Values, faults and loads are compared as given in the JSON, not resolved, and the model by
    // pointer.
    return descriptor == other.descriptor && serial == other.serial && model == other.model && name == other.name &&
           channels == other.channels && online == other.online && ready == other.ready && power == other.power &&
           firmwareGiven == other.firmwareGiven && firmware == other.firmware && values == other.values &&
           faults == other.faults && loads == other.loads;
}

std::uint32_t serialNumberOf(const std::string& serial)
{
    std::uint64_t digits = 0;
    bool any = false;
    for (char c : serial) {
        if (c >= '0' && c <= '9') {
            // Reducing at each step keeps digits below 2^32, so digits * 10 + 9 cannot overflow 64
            // bits. "VSK-1001" gives 1001, and "99999999999" wraps to 1215752191.
            digits = (digits * 10 + static_cast<std::uint64_t>(c - '0')) % 4294967296ULL;
            any = true;
        }
    }
    if (any) return static_cast<std::uint32_t>(digits);
    // Only a serial with no digits reaches the hash, and the result is below 1000000.
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : serial) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash % 1000000u;
}

SimulationDescription SimulationDescription::defaultFleet()
{
    // Five amplifiers with the default time scale 1.0 and drift on.
    SimulationDescription fleet;
    fleet.amplifiers = {
        describe("VSK-1001", "KA-X4 Pro", "Main left"),
        describe("VSK-1002", "KA-X4 Pro", "Main right"),
        describe("VSK-2001", "KA-M8", "Delay line"),
        describe("VSK-3001", "KA-204", "Monitors"),
        describe("VSK-4001", "KA-X4 Lite", "Front fill"),
    };
    return fleet;
}

SimulationDescription SimulationDescription::fromJson(const nlohmann::json& simulation)
{
    const std::string where = "\"simulation\"";
    if (!simulation.is_object()) throw InvalidInput(where + " must be an object");
    rejectUnknownMembers(simulation, {"time_scale", "drift", "amplifiers"}, where);
    SimulationDescription description;
    if (simulation.contains("time_scale")) {
        description.timeScale = requireNumber(simulation["time_scale"], where + ".time_scale", 0.001, 1000.0);
    }
    if (simulation.contains("drift")) description.drift = requireBool(simulation["drift"], where + ".drift");
    // Without an amplifiers member the list stays empty; the default fleet is not filled in here.
    if (simulation.contains("amplifiers")) {
        const auto& amplifiers = simulation["amplifiers"];
        if (!amplifiers.is_array()) throw InvalidInput(where + ".amplifiers must be an array");
        if (amplifiers.size() > MaxAmplifiers) {
            throw InvalidInput(where + ".amplifiers has more than " + std::to_string(MaxAmplifiers) + " entries");
        }
        std::set<std::string> descriptors;
        for (std::size_t i = 0; i < amplifiers.size(); ++i) {
            const std::string at = where + ".amplifiers[" + std::to_string(i) + "]";
            auto amplifier = parseAmplifier(amplifiers[i], at);
            // Descriptors must be unique, even when the serials differ.
            if (!descriptors.insert(amplifier.descriptor).second) {
                throw InvalidInput(at + " repeats the descriptor \"" + amplifier.descriptor + "\"");
            }
            description.amplifiers.push_back(std::move(amplifier));
        }
    }
    return description;
}

nlohmann::json SimulationDescription::toJson() const
{
    auto amplifierList = nlohmann::json::array();
    for (const auto& a : amplifiers) {
        // The defaulted members are written out too, so the JSON states every setting explicitly.
        nlohmann::json entry = {{"serial", a.serial},   {"descriptor", a.descriptor}, {"model", a.model->name},
                                {"name", a.name},       {"channels", a.channels},     {"online", a.online},
                                {"ready", a.ready},     {"power", a.power}};
        if (a.firmwareGiven) entry["firmware"] = firmwareJson(a.firmware);
        // An empty values object is left out; faults and loads are left out when they were not
        // given.
        if (!a.values.empty()) entry["values"] = a.values;
        if (!a.faults.is_null()) entry["faults"] = a.faults;
        if (!a.loads.is_null()) entry["loads"] = a.loads;
        amplifierList.push_back(std::move(entry));
    }
    return {{"time_scale", timeScale}, {"drift", drift}, {"amplifiers", std::move(amplifierList)}};
}

}  // namespace VeskExtension
