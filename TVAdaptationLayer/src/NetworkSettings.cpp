/*
 * Converts the amplifier-discovery settings between three forms: the extension's stored JSON
 * bytes, a request body from the user interface, and the document sent back to it.
 * settingsFromStored reads the bytes, settingsToJson writes the reply, settingsFromRequest reads a
 * request, and mergeSettings writes the request's selection back into the stored bytes. The
 * functions share no state. Stored text that is not JSON throws TVALNetworkSettingsException from
 * parseStored, and a member of the wrong type throws the JSON library's type error.
 */
#include "NetworkSettings.h"

#include "JsonBody.h"

using nlohmann::json;

namespace TVAL {
namespace {

// Only the library's parse errors are turned into TVALNetworkSettingsException, which carries the
// library's message; any other exception passes through unchanged.
json parseStored(const std::vector<std::uint8_t>& bytes)
{
    try {
        return json::parse(bytes.begin(), bytes.end());
    } catch (const json::parse_error& e) {
        throw TVALNetworkSettingsException(e.what());
    }
}

// A member as a string; a missing member counts as null, so both fail with the library's type error.
std::string textMember(const json& object, const char* name)
{
    // A value that is not an object is treated as having no members, so its entry fails like a
    // missing one.
    const auto it = object.is_object() ? object.find(name) : object.end();
    return (it == object.end() ? json() : *it).get<std::string>();
}

}  // namespace

DiscoverySettings settingsFromStored(const std::vector<std::uint8_t>& bytes)
{
    const json stored = parseStored(bytes);
    DiscoverySettings settings;
    // Valid JSON that is not an object, such as an array or a number, gives empty settings rather
    // than an error.
    if (!stored.is_object()) return settings;
    if (const auto network = stored.find("network"); network != stored.end())
        settings.selectedNetwork = network->get<std::string>();
    const auto selected = stored.find("selected_network");
    // Without an object under "selected_network", the interface list stays empty but the selection
    // already read is kept.
    if (selected == stored.end() || !selected->is_object()) return settings;
    const auto interfaces = selected->find("network_interfaces");
    // An object of interfaces is accepted as well as an array; iterating it visits its values in
    // key order. Each entry must hold string "address" and "description" members, or the type
    // error is thrown.
    if (interfaces == selected->end() || !(interfaces->is_array() || interfaces->is_object())) return settings;
    for (const auto& entry : *interfaces)
        settings.interfaces.push_back({textMember(entry, "address"), textMember(entry, "description")});
    return settings;
}

json settingsToJson(const DiscoverySettings& settings)
{
    json document = {{"id", 1}, {"networks", json::object()}};
    bool selectionListed = false;
    for (const auto& entry : settings.interfaces) {
        // Descriptions become keys, so two interfaces with the same description leave only the
        // later address.
        document["networks"][entry.description] = entry.address;
        // The selection is matched by address, and an empty selection never counts as matched.
        if (!settings.selectedNetwork.empty() && settings.selectedNetwork == entry.address) {
            document["selected_ip"] = settings.selectedNetwork;
            selectionListed = true;
        }
    }
    // For example, the selection "offline" with one interface {description "eth0", address "a"}
    // gives networks {"eth0":"a","offline":"offline"} and selected_ip "offline".
    if (!selectionListed) {
        document["networks"][settings.selectedNetwork] = settings.selectedNetwork;
        document["selected_ip"] = settings.selectedNetwork;
    }
    return document;
}

DiscoverySettings settingsFromRequest(const json& request)
{
    DiscoverySettings settings;
    if (!request.is_object()) return settings;
    // Members other than these two are ignored; a "selected_ip" that is not a string throws the
    // library's type error.
    for (const auto& [name, value] : request.items()) {
        if (name == "selected_ip") {
            settings.selectedNetwork = value.get<std::string>();
        } else if (name == "networks") {
            // Iterated with keys, so a value that is no object fails as the JSON library says.
            for (auto it = value.begin(); it != value.end(); ++it)
                settings.interfaces.push_back({it.value().get<std::string>(), it.key()});
        }
    }
    return settings;
}

std::vector<std::uint8_t> mergeSettings(const DiscoverySettings& settings, const std::vector<std::uint8_t>& bytes)
{
    // The stored bytes must parse even though only the selection is written, so unreadable stored
    // text throws before anything is merged.
    json stored = parseStored(bytes);
    // Writing into stored JSON that is null turns it into an object. The erases are guarded
    // because erasing by key from anything other than an object throws.
    if (!settings.selectedNetwork.empty()) {
        stored["network"] = settings.selectedNetwork;
    } else if (stored.is_object()) {
        stored.erase("network");
    }
    if (stored.is_object()) stored.erase("selected_network");
    const std::string text = dumpJson(stored);
    return {text.begin(), text.end()};
}

}  // namespace TVAL
