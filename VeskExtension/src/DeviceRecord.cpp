/*
 * Reads and writes the per-device record. parse accepts either this extension's JSON object or a
 * legacy binary record: a little-endian offset, a JSON header, then a JSON frame. Every field of
 * the JSON form is validated, and any failure throws InvalidInput. The legacy path checks only the
 * header strictly. Frame members and values that do not fit are skipped or logged, and the record
 * is still kept. serialize and settingsOf both read a settings snapshot through readSettings, so
 * the channel count written always matches the values read.
 */
#include "DeviceRecord.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "JsonInput.h"
#include "Layout.h"
#include "Logger.h"
#include "SimulationDescription.h"

namespace VeskExtension {

namespace {

// Checks the array size before reading any entry. Each member's range is checked before the
// narrowing cast, so a component above 65535 throws instead of wrapping.
std::vector<OCAModel::OcaVersion> parseFirmware(const nlohmann::json& value)
{
    if (!value.is_array() || value.size() > SimulationDescription::MaxFirmwareEntries) {
        throw InvalidInput("record firmware must be an array of at most 64 entries");
    }
    std::vector<OCAModel::OcaVersion> firmware;
    constexpr auto u32 = std::numeric_limits<std::uint32_t>::max();
    for (const auto& entry : value) {
        if (!entry.is_object()) throw InvalidInput("record firmware entries must be objects");
        OCAModel::OcaVersion v;
        v.Component = static_cast<std::uint16_t>(requireUnsigned(requireMember(entry, "component", "firmware"), "firmware component", 65535));
        v.ComponentName = requireString(requireMember(entry, "name", "firmware"), "firmware name", 64);
        v.Major = static_cast<std::uint32_t>(requireUnsigned(requireMember(entry, "major", "firmware"), "firmware major", u32));
        v.Minor = static_cast<std::uint32_t>(requireUnsigned(requireMember(entry, "minor", "firmware"), "firmware minor", u32));
        v.Build = static_cast<std::uint32_t>(requireUnsigned(requireMember(entry, "build", "firmware"), "firmware build", u32));
        firmware.push_back(std::move(v));
    }
    return firmware;
}

// Checks format and version first. The model is looked up before the values, because each value is
// resolved against the layout of that model and the record's channel count.
DeviceRecord fromOwnJson(const nlohmann::json& document)
{
    const std::string where = "record";
    if (!document.is_object()) throw InvalidInput("record must be a JSON object");
    if (requireString(requireMember(document, "format", where), "record format", 32) != DeviceRecord::Format) {
        throw InvalidInput("record format is not \"vesk\"");
    }
    if (requireUnsigned(requireMember(document, "version", where), "record version", 1) != 1) {
        throw InvalidInput("record version is not 1");
    }
    DeviceRecord record;
    const auto typeId = requireString(requireMember(document, "type_id", where), "record type_id", 64);
    record.model = ModelCatalog::find(typeId);
    if (record.model == nullptr) throw InvalidInput("record type_id \"" + typeId + "\" is not a known model");
    record.descriptor = requireString(requireMember(document, "descriptor", where), "record descriptor", 256);
    if (record.descriptor.empty()) throw InvalidInput("record descriptor is empty");
    record.isVirtual = requireBool(requireMember(document, "virtual", where), "record virtual");
    // "adopted" is optional; when present it only has to be a bool.
    if (document.contains("adopted")) requireBool(document["adopted"], "record adopted");
    record.channels = static_cast<std::uint16_t>(
        requireUnsigned(requireMember(document, "channels", where), "record channels", ModelCatalog::MaxChannels));
    if (record.channels == 0) throw InvalidInput("record channels must be at least 1");
    record.name = requireString(requireMember(document, "name", where), "record name", AmplifierState::MaxLabelLength);
    // The range check allows 0 to 3, and 0 is refused next, leaving 1, 2 or 3.
    const auto power = requireUnsigned(requireMember(document, "power", where), "record power", 3);
    if (power == 0) throw InvalidInput("record power must be 1, 2 or 3");
    record.power = static_cast<std::uint8_t>(power);
    record.serial = requireString(requireMember(document, "serial", where), "record serial", 64);
    record.firmware = parseFirmware(requireMember(document, "firmware", where));
    const auto& values = requireMember(document, "values", where);
    if (!values.is_object()) throw InvalidInput("record values must be an object");
    const auto layout = Layout::get(*record.model, record.channels);
    // A role the layout lacks, or one that is not a setting, throws. The role in the message is
    // cut to 96 bytes.
    for (const auto& [role, value] : values.items()) {
        const auto node = layout->indexOfRole(role);
        if (!node || !layout->node(*node).setting) {
            throw InvalidInput("record value \"" + role.substr(0, 96) + "\" is not a setting of " + typeId);
        }
        record.values.emplace_back(role, resolveNodeValue(layout->node(*node), value, "record value \"" + role + "\""));
    }
    return record;
}

// At most `bytes` bytes, never ending inside a character.
std::string truncated(const std::string& text, std::size_t bytes)
{
    // Backs up over UTF-8 continuation bytes (10xxxxxx). Example: "aé" is 61 C3 A9; with bytes =
    // 2, text[2] = A9 is a continuation byte, so the result is "a".
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

// Legacy documents hold every value as text.
std::optional<double> legacyNumber(const nlohmann::json& value)
{
    // "true" and "false" become 1 and 0. Other text must parse completely as a finite double of at
    // most 64 characters: "1e3" gives 1000, while "12abc", "inf" and "" give nullopt.
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text == "true") return 1.0;
    if (text == "false") return 0.0;
    if (text.empty() || text.size() > 64) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(number)) return std::nullopt;
    return number;
}

// Text nodes take the value as it is. Boolean nodes take nonzero as true. Switch and unsigned
// sensors need a whole, non-negative number, so 2.5 or -1 is refused. A refused value is logged
// and skipped, and the record survives.
void addLegacyValue(DeviceRecord& record, const Layout& layout, const std::string& role, const nlohmann::json& value)
{
    const auto node = layout.indexOfRole(role);
    if (!node) return;  // the model has no such object
    const Node& n = layout.node(*node);
    try {
        if (isText(n.kind)) {
            record.values.emplace_back(role, resolveNodeValue(n, value, role));
            return;
        }
        auto number = legacyNumber(value);
        if (!number) throw InvalidInput(role + " is not a number");
        nlohmann::json typed = *number;
        if (n.kind == NodeKind::BooleanActuator || n.kind == NodeKind::BooleanSensor) typed = *number != 0.0;
        if (n.kind == NodeKind::Switch || n.kind == NodeKind::Uint8Sensor || n.kind == NodeKind::Uint64Sensor) {
            if (*number < 0 || std::floor(*number) != *number) throw InvalidInput(role + " is not a whole number");
            typed = static_cast<std::uint64_t>(*number);
        }
        record.values.emplace_back(role, resolveNodeValue(n, typed, role));
    } catch (const InvalidInput& e) {
        KORVO_LOG(Warning) << "Legacy device " << record.descriptor << ": value skipped, " << e.what() << ".";
    }
}

// Members of a legacy frame and the objects they set.
const std::pair<const char*, const char*> legacyFrameKeys[] = {
    {"fuse_current_limit", "Dev.PSU.BEL.NomCurrent"},
    {"fuse_type", "Dev.PSU.BEL.DesiredType"},
    {"flexi_mode", "Dev.Channels.RPM.Mode"},
    {"selected", "Dev.Selected"},
};

// Members of a legacy frame's channel n and the objects below "Dev.Channels.n" they set.
const std::pair<const char*, const char*> legacyChannelKeys[] = {
    {"name", ".Label"},
    {"mute", ".Mute"},
    {"attenuation", ".Attenuation"},
    {"profile", ".ISVPL.Profile"},
    {"enabled_tones", ".LoadPilot.Enabled"},
    {"last_calibrated", ".LoadPilot.LastCalibrationTime"},
    {"t1_cable_resistance", ".LoadPilot.Low.CableImpedance"},
    {"t1_read_impedance", ".LoadPilot.Low.ReadImpedance"},
    {"t1_frequency", ".LoadPilot.Low.Frequency"},
    {"t1_ref_impedance", ".LoadPilot.Low.ReferenceImpedance"},
    {"t1_upper_threshold", ".LoadPilot.Low.UpperThreshold"},
    {"t1_lower_threshold", ".LoadPilot.Low.LowerThreshold"},
    {"t1_amplitude", ".LoadPilot.Low.Amplitude"},
    {"t1_factor", ".LoadPilot.Low.Factor"},
    {"t2_cable_resistance", ".LoadPilot.High.CableImpedance"},
    {"t2_read_impedance", ".LoadPilot.High.ReadImpedance"},
    {"t2_frequency", ".LoadPilot.High.Frequency"},
    {"t2_ref_impedance", ".LoadPilot.High.ReferenceImpedance"},
    {"t2_upper_threshold", ".LoadPilot.High.UpperThreshold"},
    {"t2_lower_threshold", ".LoadPilot.High.LowerThreshold"},
    {"t2_amplitude", ".LoadPilot.High.Amplitude"},
    {"t2_factor", ".LoadPilot.High.Factor"},
    {"flexi_desired_vpl", ".RPM.DesiredVPL"},
    {"flexi_crest_factor", ".RPM.CrestFactor"},
    {"flexi_z_nominal_load", ".RPM.ZNominalLoad"},
};

// A legacy record: 4-byte little-endian offset of the frame text, the header text, then the frame text.
std::uint32_t legacyFrameOffset(const std::vector<std::uint8_t>& bytes)
{
    // Example: leading bytes 10 00 00 00 give offset 16, so bytes 4 to 15 are the header and 16 to
    // the end is the frame. Offsets below 4 or past the end throw.
    if (bytes.size() < 4) throw InvalidInput("legacy record shorter than its offset");
    const std::uint32_t offset = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                 (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    if (offset < 4 || offset > bytes.size()) throw InvalidInput("legacy record offset outside the record");
    return offset;
}

// What the header says: the model, the identity, whether it was virtual; and the frame text's size.
DeviceRecord fromLegacyHeader(const nlohmann::json& header, std::size_t frameSize)
{
    if (!header.is_object()) throw InvalidInput("legacy record header must be an object");
    // data_size is text and must equal the frame's byte count in decimal.
    if (requireString(requireMember(header, "format", "legacy header"), "legacy format", 32) != DeviceRecord::LegacyFormat) {
        throw InvalidInput("legacy record format is not TOVA_LEGACY_JSON");
    }
    if (requireString(requireMember(header, "data_size", "legacy header"), "legacy data_size", 20) !=
        std::to_string(frameSize)) {
        throw InvalidInput("legacy record data_size does not match its frame text");
    }
    DeviceRecord record;
    record.legacy = true;
    const auto typeId = requireString(requireMember(header, "type_id", "legacy header"), "legacy type_id", 64);
    record.model = ModelCatalog::find(typeId);
    if (record.model == nullptr) throw InvalidInput("legacy type_id \"" + typeId + "\" is not a known model");
    record.descriptor = requireString(requireMember(header, "unique_id", "legacy header"), "legacy unique_id", 256);
    if (record.descriptor.empty()) throw InvalidInput("legacy unique_id is empty");
    // Any uint64 is accepted; only whether it is zero matters below.
    const auto frameId = requireUnsigned(requireMember(header, "frame_id", "legacy header"), "legacy frame_id",
                                         std::numeric_limits<std::uint64_t>::max());
    // Frames without a device were virtual in the old user interface.
    record.isVirtual = frameId == 0 || record.descriptor.rfind("VIRTUAL_", 0) == 0;
    return record;
}

// The frame's own members (channel count, serial, name, power); one that does not fit is left out,
// never the record.
void readLegacyFrame(DeviceRecord& record, const nlohmann::json& frame, const nlohmann::json& channels)
{
    // No channels, or more than MaxChannels, fall back to the model's own count. The serial
    // defaults to the descriptor, and a non-empty "device_id" overrides it; both are cut to 64
    // bytes. A name that is too long is left out. A nonzero "power_status" gives power 1, zero
    // gives 2, and an unreadable one sets nothing.
    record.channels = channels.empty() || channels.size() > ModelCatalog::MaxChannels
                          ? record.model->channels
                          : static_cast<std::uint16_t>(channels.size());
    record.serial = truncated(record.descriptor, 64);
    if (auto it = frame.find("device_id"); it != frame.end() && it->is_string() && !it->get<std::string>().empty()) {
        record.serial = truncated(it->get<std::string>(), 64);
    }
    if (auto it = frame.find("name"); it != frame.end() && it->is_string() &&
                                      it->get<std::string>().size() <= AmplifierState::MaxLabelLength) {
        record.name = it->get<std::string>();
    }
    if (auto it = frame.find("power_status"); it != frame.end()) {
        if (auto on = legacyNumber(*it)) record.power = *on != 0.0 ? 1 : 2;
    }
}

// The values the frame and its channels hold, for the objects the model has.
void addLegacyValues(DeviceRecord& record, const nlohmann::json& frame, const nlohmann::json& channels)
{
    // Channels past record.channels are ignored, and so are non-object channel entries and empty
    // strings. Each key becomes "Dev.Channels.n" plus its suffix, for example ".Mute" on channel 2
    // gives "Dev.Channels.2.Mute".
    const auto layout = Layout::get(*record.model, record.channels);
    for (const auto& [key, role] : legacyFrameKeys) {
        if (auto it = frame.find(key); it != frame.end()) addLegacyValue(record, *layout, role, *it);
    }
    for (std::size_t n = 0; n < channels.size() && n < record.channels; ++n) {
        const auto& channel = channels[n];
        if (!channel.is_object()) continue;
        const std::string prefix = "Dev.Channels." + std::to_string(n);
        for (const auto& [key, suffix] : legacyChannelKeys) {
            auto it = channel.find(key);
            if (it == channel.end() || (it->is_string() && it->get_ref<const std::string&>().empty())) continue;
            addLegacyValue(record, *layout, prefix + suffix, *it);
        }
    }
}

DeviceRecord fromLegacy(const std::vector<std::uint8_t>& bytes)
{
    // frameSize cannot underflow, since the offset is at most the byte count. A missing or
    // non-array "channels" is read as an empty array.
    const std::uint32_t offset = legacyFrameOffset(bytes);
    const std::size_t frameSize = bytes.size() - offset;
    auto record = fromLegacyHeader(parseJsonInput(bytes.data() + 4, offset - 4, DeviceRecord::MaxBytes), frameSize);
    const auto frame = parseJsonInput(bytes.data() + offset, frameSize, DeviceRecord::MaxBytes);
    if (!frame.is_object()) throw InvalidInput("legacy frame must be an object");
    const nlohmann::json empty = nlohmann::json::array();
    const auto& channels = frame.contains("channels") && frame["channels"].is_array() ? frame["channels"] : empty;
    readLegacyFrame(record, frame, channels);
    addLegacyValues(record, frame, channels);
    return record;
}

}  // namespace

// The size limit applies to both forms. Only a first byte of '{' selects the JSON form; every
// other input, empty included, goes to the legacy reader, which refuses anything shorter than 4
// bytes.
DeviceRecord DeviceRecord::parse(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() > MaxBytes) throw InvalidInput("record longer than " + std::to_string(MaxBytes) + " bytes");
    // Ours is a JSON object; a legacy record starts with its binary offset.
    if (!bytes.empty() && bytes[0] == '{') return parseOwn(bytes);
    return fromLegacy(bytes);
}

DeviceRecord DeviceRecord::parseOwn(const std::vector<std::uint8_t>& bytes)
{
    return fromOwnJson(parseJsonInput(bytes, MaxBytes));
}

namespace {

// The settings document and the tree its values were read in (an amplifier may change its channel
// count at any time; the record's size must be that of its values).
std::pair<nlohmann::json, const Layout*> readSettings(const AmplifierState& state)
{
    // state.settings() is read once, and its values are keyed by role in its own layout, which is
    // returned with them.
    auto values = nlohmann::json::object();
    const auto settings = state.settings();
    const Layout& layout = *settings.layout;
    for (const auto& [node, value] : settings.values) values[layout.node(node).role] = nodeValueJson(layout.node(node), value);
    return {{{"name", state.deviceName()}, {"power", state.power()}, {"values", std::move(values)}}, &layout};
}

}  // namespace

nlohmann::json DeviceRecord::settingsOf(const AmplifierState& state) { return readSettings(state).first; }

// type_id and channels come from the layout the settings were read in, not from the state's
// current one, so parse checks the values against that same size.
std::vector<std::uint8_t> DeviceRecord::serialize(const std::string& descriptor, bool isVirtual, bool adopted,
                                                  const AmplifierState& state)
{
    auto [document, layout] = readSettings(state);
    auto firmware = nlohmann::json::array();
    for (const auto& v : state.firmware()) {
        firmware.push_back({{"component", v.Component}, {"name", v.ComponentName}, {"major", v.Major},
                            {"minor", v.Minor}, {"build", v.Build}});
    }
    document["format"] = Format;
    document["version"] = 1;
    document["type_id"] = layout->model().name;
    document["descriptor"] = descriptor;
    document["virtual"] = isVirtual;
    document["adopted"] = adopted;
    document["channels"] = layout->channels();
    document["serial"] = state.serialNumber();
    document["firmware"] = std::move(firmware);
    const auto text = document.dump();
    return {text.begin(), text.end()};
}

}  // namespace VeskExtension
