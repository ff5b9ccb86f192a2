/*
 * Turns one XML project document into everything a project recall asks for, all at construction.
 * The constructor checks nesting depth and parses the text. It sorts the root's children into
 * frames, channels and the rest, and turns frames and channels into JSON documents. It attaches
 * each frame's channels by id and rewrites sweep timestamps as epoch seconds. Finally it writes
 * the rest back out as XML and builds one device entry and one record per frame, keyed by the text
 * of the device id. The getters only hand out these stored results; getDeviceSettings wraps a
 * record in a length word and a JSON header.
 */
#include "TovaXMLProjectDataProvider.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "JsonBody.h"
#include "KorvoIDGenerator.h"
#include "Logger.h"
#include "NumberConversion.h"
#include "ProjectStoreRecallException.h"
#include "TVALDeviceModelMap.h"
#include "XmlNesting.h"

namespace pt = boost::property_tree;
using Common::ProjectStoreRecallException;
using nlohmann::json;

namespace TVAL {
namespace {

// getComponentNames lists these and getComponentSettings matches them, so both must use the same
// constants.
constexpr const char* LayerComponent = "TVAdaptationLayer";
constexpr const char* ExtensionComponent = "vesk";
// Used both for a frame without a "model" member and for a model that the model map does not know.
constexpr const char* UnknownModel = "Unknown device model in imported frame.";

// Because it is [[noreturn]], a caller can end a branch with it without returning a value, as
// getComponentSettings does after its last else.
[[noreturn]] void malformed(const std::string& details)
{
    throw ProjectStoreRecallException(ProjectStoreRecallException::MalformedPayload, details);
}

// The depth check runs on the raw text before read_xml, so an over-deep document never reaches the
// reader. Any std::exception, including the invalid_argument thrown here and the parser's own
// errors, becomes the same malformed-payload message.
pt::ptree readDocument(const std::string& xml)
{
    pt::ptree document;
    try {
        if (!Common::xmlNestingWithinLimit(xml, TovaXMLProjectDataProvider::MaxNesting)) {
            throw std::invalid_argument("nested too deep");
        }
        std::istringstream stream(xml);
        pt::read_xml(stream, document, pt::xml_parser::trim_whitespace);
    } catch (const std::exception&) {
        malformed("Unable to parse xml file during import.");
    }
    return document;
}

// An element as a document: its child elements as members (the last of a repeated name wins),
// attributes under "<xmlattr>", comments under "<xmlcomment>"; an element without children is its text.
json toDocument(const pt::ptree& element)
{
    // A leaf becomes a JSON string of its text, e.g. <model>12</model> gives "12". An element with
    // attributes has an "<xmlattr>" child, so it becomes an object and its own text is dropped.
    if (element.empty()) return element.data();
    json document = json::object();
    // Recursion goes one level per element, which the MaxNesting check in readDocument bounds.
    for (const auto& [name, child] : element) document[name] = toDocument(child);
    return document;
}

// The tree keeps attributes and comments as children; they are not elements of a list.
bool isElement(const std::string& name)
{
    return name != "<xmlattr>" && name != "<xmlcomment>";
}

std::string makeVirtualUid()
{
    // The atomic counter keeps two ids made in one process distinct even when the steady clock
    // reads the same nanosecond twice; e.g. "VIRTUAL_3_81234567".
    static std::atomic<std::uint64_t> counter{0};
    const auto clock = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    const std::string uid = "VIRTUAL_" + std::to_string(++counter) + "_" + std::to_string(clock);
    KORVO_LOG(Debug) << "Generated UID: '" << uid << "'";
    return uid;
}

// The ids of a channel list: runs of characters that are neither white space nor punctuation.
std::vector<std::string> channelTokens(const std::string& list)
{
    // The classic locale makes the split independent of the global locale; e.g. "3, 4;5" gives
    // {"3","4","5"}, and ", ," gives nothing.
    const auto& classic = std::locale::classic();
    std::vector<std::string> tokens;
    std::string token;
    for (const char c : list) {
        if (std::isspace(c, classic) || std::ispunct(c, classic)) {
            if (!token.empty()) tokens.push_back(std::move(token));
            // A moved-from string is valid but unspecified, so it is cleared before the next token
            // is built in it.
            token.clear();
        } else {
            token += c;
        }
    }
    // Flushes the last token when the list does not end with a separator.
    if (!token.empty()) tokens.push_back(std::move(token));
    return tokens;
}

// Each frame's channel list text becomes the array of the channel documents it names, in its order.
void attachChannels(json& frames, const std::vector<json>& channels)
{
    // emplace keeps the first index for a repeated id, so a later channel with the same id is
    // never attached; channels without a text "id" are never found.
    std::unordered_map<std::string, std::size_t> firstWithId;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const auto& channel = channels[i];
        if (channel.is_object() && channel.contains("id") && channel["id"].is_string()) {
            firstWithId.emplace(channel["id"].get<std::string>(), i);
        }
    }
    for (auto& [key, frame] : frames.items()) {
        json attached = json::array();
        // A frame whose "channels" member is missing or not text fails here with the JSON
        // library's type error, not with the malformed-payload exception.
        for (const auto& token : channelTokens(frame["channels"].get<std::string>())) {
            const auto found = firstWithId.find(token);
            // One unknown id refuses the whole document.
            if (found == firstWithId.end()) malformed("Unable to find channel with ID.");
            // The channel document is copied, so one channel can appear in several frames.
            attached.push_back(channels[found->second]);
        }
        frame["channels"] = std::move(attached);
    }
}

// Stored sweeps keep their time as seconds since 1970.
void convertSweepTimestamps(pt::ptree& configuration)
{
    // The '\0' separator takes the name literally, so a '.' is not read as a path step.
    const auto sweeps = configuration.get_child_optional(pt::ptree::path_type("impedance_sweeps", '\0'));
    if (!sweeps) return;
    for (auto& [name, sweep] : *sweeps) {
        // Only "impedance_sweep" children are converted; attributes, comments and other names are
        // left as they are.
        if (name != "impedance_sweep") continue;
        if (auto timestamp = sweep.get_child_optional(pt::ptree::path_type("timestamp", '\0'))) {
            // A timestamp that does not parse leaves the constructor as std::invalid_argument from
            // localTimeToEpoch.
            timestamp->put_value(std::to_string(TovaXMLProjectDataProvider::localTimeToEpoch(timestamp->data())));
        }
    }
}

// Up to 32 bits of hexadecimal digits, the whole of `text`; no value for anything else.
std::optional<std::uint64_t> hexHalf(const std::string& text)
{
    // An empty half has no value, so "5:" and ":5" are refused by parseFrameId.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Checked after every digit, so the value never exceeds 32 bits and cannot overflow.
        // Leading zeros are allowed: "000000001" is 1, and "FFFFFFFF" is the largest value.
        // "100000000" fails on its ninth digit.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return value;
}

}  // namespace

TovaXMLProjectDataProvider::TovaXMLProjectDataProvider(const std::string& xml)
{
    // Throws the malformed-payload exception before anything is built.
    const auto document = readDocument(xml);
    // No "configuration" element: the tree's own missing-node error.
    const auto& legacy = document.get_child("configuration");

    pt::ptree configuration;
    json frames = json::object();  // by key, which is the order devices are listed in
    std::vector<json> channels;
    // Children are visited in document order; every child that is neither "frames" nor "channels",
    // attributes included, goes to the configuration unchanged.
    for (const auto& [name, child] : legacy) {
        if (name == "frames") {
            for (const auto& [elementName, element] : child) {
                if (!isElement(elementName)) continue;
                json frame = toDocument(element);
                // frame_type and device_id must be text members; otherwise the JSON library's type
                // error leaves the constructor.
                if (frame["frame_type"].get<std::string>() == "dazezo") {
                    malformed("Dazezo frames are no longer supported. Use an older Tova (1.3.x) to open file");
                }
                const auto frameId = parseFrameId(frame["device_id"].get<std::string>());
                // A zero id (empty, or "0:0") gets a generated virtual uid, so such frames still
                // get distinct keys. Otherwise the uid is the decimal text of the 64-bit id: "1:2"
                // gives 4294967298.
                const std::string uniqueId = frameId == 0 ? makeVirtualUid() : std::to_string(frameId);
                frame["unique_id"] = uniqueId;
                // The same uid always gives the same key, which is how a repeated device collapses
                // to one frame.
                const auto key = Common::KorvoIDGenerator::toString(Common::KorvoIDGenerator::generateDeviceId(uniqueId));
                frames[key] = std::move(frame);  // a later frame of the same device replaces it
            }
        } else if (name == "channels") {
            for (const auto& [elementName, element] : child) {
                if (isElement(elementName)) channels.push_back(toDocument(element));
            }
        } else {
            // Kept in document order; this is the part written back as configurationXml.
            configuration.push_back({name, child});
        }
    }
    // Runs only after every child has been read, because "channels" may come after "frames" in the
    // document.
    attachChannels(frames, channels);
    convertSweepTimestamps(configuration);

    // Only the first settings/setting/project path found is used; projectName stays empty without
    // one.
    if (const auto project = configuration.get_child_optional(pt::ptree::path_type("settings/setting/project", '/'))) {
        projectName = project->data();
    }
    pt::ptree root;
    root.add_child("configuration", configuration);
    std::ostringstream text;
    // An indent count of 0 writes no indentation; the declaration names utf-8.
    pt::write_xml(text, root, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    configurationXml = text.str();
    // Left empty without frames, so the layer component then carries "tval" as an empty string.
    if (!frames.empty()) modelData = dumpJson(frames);

    // Devices and their records now, not during the recall: a refused model or date must leave the
    // running project as it is.
    for (auto& [key, frame] : frames.items()) {
        if (!frame.contains("model")) malformed(UnknownModel);
        const std::string model = frame["model"].get<std::string>();
        const std::string modelName = frame.contains("model_name") ? frame["model_name"].get<std::string>() : "";
        // The model text is read as a number and cast to a 32-bit signed value for the model map
        // lookup.
        const auto number = static_cast<std::int32_t>(Common::stoul32(model));
        DeviceEntry entry;
        try {
            entry.typeId = TVALDeviceModelMap::getModelName(number, modelName);
        } catch (const TVALDeviceModelMap::TVALDeviceModelMapNotFoundException&) {
            malformed(UnknownModel);
        }
        // getDeviceSettings turns this deviceId back into text to find the record stored under the
        // same key below.
        entry.deviceId = Common::KorvoIDGenerator::parseId(key);
        devices.push_back(entry);

        // The record carries calibration dates as seconds; the model data keeps the document's text.
        json recorded = frame;
        // Channels that are not objects, or that have no or an empty "last_calibrated", are left
        // alone; an unreadable date throws std::invalid_argument.
        for (auto& channel : recorded["channels"]) {
            if (!channel.is_object() || !channel.contains("last_calibrated") || channel["last_calibrated"] == "") continue;
            channel["last_calibrated"] = std::to_string(localTimeToEpoch(channel["last_calibrated"].get<std::string>()));
        }
        DeviceRecordParts parts;
        // Zero for a frame that got a virtual uid; the uid text is then carried in uniqueId
        // instead.
        parts.frameId = parseFrameId(recorded["device_id"].get<std::string>());
        parts.uniqueId = recorded["unique_id"];
        parts.frameText = dumpJson(recorded);
        records.emplace(key, std::move(parts));
    }
}

TovaXMLProjectDataProvider::~TovaXMLProjectDataProvider() = default;

Common::IProjectDataProvider::Header TovaXMLProjectDataProvider::getHeader()
{
    // The same header for every imported document; only the project name comes from its content.
    return {projectName, "Imported from Tova 1.3", "", "", "0"};
}

std::vector<std::string> TovaXMLProjectDataProvider::getComponentNames()
{
    return {LayerComponent, ExtensionComponent};
}

std::vector<std::uint8_t> TovaXMLProjectDataProvider::getComponentSettings(const std::string& name)
{
    std::string text;
    if (name == LayerComponent) {
        // The whole configuration travels as one XML string inside the JSON, next to the frames'
        // JSON text.
        text = dumpJson({{"configuration", configurationXml}, {"tval", modelData}, {"version", 1}});
    } else if (name == ExtensionComponent) {
        text = R"({"vesk_feature_set":"tova"})";
    } else {
        // Throws, so an unknown name never returns empty bytes.
        malformed("Unrecognized component name.");
    }
    // The UTF-8 bytes of the JSON text, with no terminator.
    return {text.begin(), text.end()};
}

std::vector<Common::IProjectDataProvider::DeviceEntry> TovaXMLProjectDataProvider::getDevices()
{
    return devices;
}

std::vector<std::uint8_t> TovaXMLProjectDataProvider::getDeviceSettings(const DeviceEntry& device)
{
    const auto found = records.find(Common::KorvoIDGenerator::toString(device.deviceId));
    // Only ids handed out by getDevices are found; any other device is refused as malformed.
    if (found == records.end()) malformed("Frame key not found in TVAL");
    const auto& parts = found->second;
    const std::string header = dumpJson({{"data_size", std::to_string(parts.frameText.size())},
                                         {"format", "TOVA_LEGACY_JSON"},
                                         {"frame_id", parts.frameId},
                                         {"type_id", device.typeId},
                                         {"unique_id", parts.uniqueId},
                                         {"version", "0"}});
    // The offset is where the frame record starts, written little-endian in four bytes. E.g. a
    // 100-byte header gives offset 104, stored as 0x68 0 0 0, then the header, then the record
    // from byte 104.
    const auto offset = static_cast<std::uint32_t>(4 + header.size());
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                                    static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24)};
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), parts.frameText.begin(), parts.frameText.end());
    return bytes;
}

std::uint64_t TovaXMLProjectDataProvider::parseFrameId(const std::string& text)
{
    // The text is cut at its first NUL, so padding after the id is ignored.
    const std::string id = text.substr(0, text.find('\0'));
    if (id.empty()) return 0;
    const auto colon = id.find(':');
    // Each half is at most 32 bits: wider halves would overlap and make distinct frames one.
    const auto high = colon == std::string::npos ? std::nullopt : hexHalf(id.substr(0, colon));
    const auto low = colon == std::string::npos ? std::nullopt : hexHalf(id.substr(colon + 1));
    if (!high || !low) malformed("FrameID could not be parsed.");
    return (*high << 32) | *low;
}

std::int64_t TovaXMLProjectDataProvider::localTimeToEpoch(const std::string& text)
{
    std::tm fields{};
    // strptime returns a pointer just past what it read, or null when the text does not match the
    // pattern.
    const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &fields);
    // A fraction counts only with at least one digit; its digits are skipped, so "12:00:00.250"
    // gives the same second as "12:00:00".
    if (rest != nullptr && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9') {
        do ++rest;
        while (*rest >= '0' && *rest <= '9');
    }
    // Any leftover text, such as a zone suffix "Z" or "+01:00" or a trailing space, is refused. A
    // null result also differs from the end, so an unmatched text is refused as well.
    if (rest != text.c_str() + text.size()) throw std::invalid_argument("Invalid date and time '" + text + "'.");
    // The zone's rules for that date, daylight saving included, not the offset in force today.
    fields.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&fields));
}

}  // namespace TVAL
