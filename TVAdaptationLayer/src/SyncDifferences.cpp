/*
 * Lists what differs between a frame as the project holds it and the same amplifier live, as
 * display rows. frameDifferences diffs the two frames' whole JSON documents as a JSON Patch. For
 * each member the patch touches, it asks both frames for that member through getPropertyJson.
 * displayedDifference turns the pair into texts with displayValue, and drops pairs that are absent
 * in the wrong way or that read the same. The channels are then compared pair by pair through
 * channelDifferences, which does the same for channel documents and labels rows with the frames'
 * names. All rows are appended to one result.
 */
#include "SyncDifferences.h"

#include <cstdint>
#include <cstdio>

#include "ITVALChannel.h"
#include "ITVALFrame.h"
#include "NumberConversion.h"

using nlohmann::json;

namespace TVAL {
namespace {

// The member a patch operation names: its path without the leading "/".
std::string keyOf(const json& operation)
{
    // A path without "/" is kept as it is and a missing path gives "". A nested path keeps its
    // inner part: "/tags/0" gives "tags/0".
    std::string key = operation.value("path", std::string());
    if (!key.empty() && key.front() == '/') key.erase(0, 1);
    return key;
}

json memberOrNull(const json& document, const char* key)
{
    // A document that is not an object, or one that lacks the key, gives null.
    if (!document.is_object()) return nullptr;
    const auto it = document.find(key);
    return it == document.end() ? json() : *it;
}

bool missing(const json& value)
{
    // null, {} and [] count as missing, while 0, false and "" do not.
    return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

// "<frame name> | <channel id + 1>"
std::string channelLabel(const json& frameJson, const json& channelJson)
{
    // A frame name that is not a string leaves the label's first part empty, as in " | 3".
    const json name = memberOrNull(frameJson, "name");
    std::string label = name.is_string() ? name.get<std::string>() : std::string();
    label += " | ";
    const json id = memberOrNull(channelJson, "channel_id");
    // A channel's id is text; anything else is a fault here. Its number counts from one for the user.
    return label + std::to_string(static_cast<std::int64_t>(Common::stol32(id.get<std::string>())) + 1);
}

// A boolean counts as 1 or 0, and a value that is not a number counts as 0. A float goes through
// Common::truncateToInt64.
std::int64_t integerOf(const json& value)
{
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_float()) return Common::truncateToInt64(value.get<double>());
    return 0;
}

}  // namespace

std::string displayValue(const json& value)
{
    // Only the object's first member is shown; objects keep their keys sorted, so with several
    // members that is the smallest key.
    if (!value.is_object() || value.empty()) return {};
    const auto first = value.begin();
    const std::string& key = first.key();
    const json& member = first.value();
    // Any non-zero number or true reads "Custom" or "Muted"; zero, false and values that are not
    // numbers read "Auto" or "Unmuted".
    if (key == "flexi_mode") return integerOf(member) != 0 ? "Custom" : "Auto";
    if (key == "mute") return integerOf(member) != 0 ? "Muted" : "Unmuted";
    if (member.is_string()) return member.get<std::string>();
    // The value is narrowed to float and printed with six decimals, so 1.5 gives "1.500000". Two
    // doubles that narrow to the same float therefore read the same.
    if (member.is_number_float()) {
        char text[512];
        std::snprintf(text, sizeof text, "%f", static_cast<double>(Common::narrowToFloat(member.get<double>())));
        return text;
    }
    if (member.is_boolean()) return member.get<bool>() ? "On" : "Off";
    // The low 32 bits are kept, so an unsigned 4294967295 shows as "-1".
    if (member.is_number_integer() || member.is_number_unsigned()) {
        // As a signed 32-bit number, the way the user interface shows it.
        return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(integerOf(member))));
    }
    // Arrays, nulls and nested objects give empty text.
    return {};
}

bool displayedDifference(const json& operation, const json& projectValue, const json& deviceValue, json& row)
{
    const std::string op = operation.value("op", std::string());
    std::string projectText;
    // A missing project value is shown only when the patch adds the member, meaning it exists on
    // the device alone. A missing device value is shown only when the patch removes it. Every
    // early return leaves `row` untouched.
    if (missing(projectValue)) {
        if (op != "add") return false;
    } else {
        projectText = displayValue(projectValue);
    }
    std::string deviceText;
    if (missing(deviceValue)) {
        if (op != "remove") return false;
    } else {
        deviceText = displayValue(deviceValue);
    }
    // For example, project {"mute":true} and device {"mute":false} under "replace" append "Muted"
    // and "Unmuted". By contrast, 1 and true for "flexi_mode" both read "Custom", so they give no
    // row.
    if (projectText == deviceText) return false;
    row.push_back(projectText);
    row.push_back(deviceText);
    return true;
}

void frameDifferences(json& result, ITVALFrame& projectFrame, ITVALFrame& deviceFrame)
{
    // The patch decides only which members to look at; the values shown come from getPropertyJson.
    const json projectJson = projectFrame.toJson();
    const json deviceJson = deviceFrame.toJson();
    for (const auto& operation : json::diff(projectJson, deviceJson)) {
        const std::string key = keyOf(operation);
        // Every row begins with the project side's device id, even for a member read from the
        // device.
        json row = json::array({memberOrNull(projectJson, "device_id"), "frame", key});
        if (!displayedDifference(operation, projectFrame.getPropertyJson(key), deviceFrame.getPropertyJson(key), row))
            continue;
        row.push_back(memberOrNull(projectJson, "name"));
        row.push_back(memberOrNull(deviceJson, "name"));
        row.push_back(memberOrNull(projectJson, "id"));
        row.push_back(memberOrNull(deviceJson, "id"));
        result.push_back(std::move(row));
    }
    // Paired by position; extra channels on either side are not compared.
    const auto projectChannels = projectFrame.getChannels();
    const auto deviceChannels = deviceFrame.getChannels();
    // Channels are paired by index, so four project channels against two device channels compare
    // only the first two.
    for (std::size_t i = 0; i < projectChannels.size() && i < deviceChannels.size(); ++i) {
        channelDifferences(projectJson, deviceJson, result, *projectChannels[i], *deviceChannels[i]);
    }
}

void channelDifferences(const json& projectFrameJson, const json& deviceFrameJson, json& result,
                        ITVALChannel& projectChannel, ITVALChannel& deviceChannel)
{
    const json deviceChannelJson = deviceChannel.toJson();
    const json projectChannelJson = projectChannel.toJson();
    // A nested path such as "tags/0" names no channel binding. Both sides then read as missing,
    // and no row results.
    for (const auto& operation : json::diff(projectChannelJson, deviceChannelJson)) {
        const std::string key = keyOf(operation);
        json row = json::array({memberOrNull(projectFrameJson, "device_id"), "channel", key});
        if (!displayedDifference(operation, projectChannel.getPropertyJson(key), deviceChannel.getPropertyJson(key),
                                 row))
            continue;
        // Each side's label is built from its own frame and channel documents.
        row.push_back(channelLabel(projectFrameJson, projectChannelJson));
        row.push_back(channelLabel(deviceFrameJson, deviceChannelJson));
        row.push_back(memberOrNull(projectChannelJson, "name"));
        row.push_back(memberOrNull(deviceChannelJson, "name"));
        result.push_back(std::move(row));
    }
}

}  // namespace TVAL
