/*
 * Parses the "ocp1" member of a settings document into Ocp1Device::Settings, starting from
 * default-constructed settings plus the given network selection. Each known key overwrites one
 * setting after range checks. Static devices must be numeric addresses, given either as text or as
 * a host/port object. Unknown keys are kept as they are in `others`. Any bad value throws
 * InvalidInput naming the key and, for lists, the entry.
 */
#include "Ocp1SettingsInput.h"

#include <cmath>
#include <regex>

#include "JsonInput.h"
#include "NetworkInterfaces.h"

namespace VeskExtension {

namespace {

constexpr std::size_t MaxDevices = 4096;
constexpr std::size_t MaxServiceTypes = 8;

std::uint16_t portOf(const nlohmann::json& value, const std::string& where)
{
    const auto port = requireUnsigned(value, where, 65535);
    // requireUnsigned bounds the port at 65535 and 0 is refused here, so each port is 1 to 65535.
    if (port == 0) throw InvalidInput(where + " must be a whole number from 1 to 65535");
    return static_cast<std::uint16_t>(port);
}

Ocp1Device::StaticDevice deviceOf(const nlohmann::json& entry, const std::string& where)
{
    Ocp1Device::StaticDevice device;
    if (entry.is_string()) {
        // "address:port", an IPv6 address in brackets.
        const auto text = entry.get<std::string>();
        // The last colon splits host from port, so an unbracketed IPv6 text such as "::1:80" gives
        // host "::1" and port 80; a text ending in a colon has no port and is refused.
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || colon + 1 == text.size()) {
            throw InvalidInput(where + " must be \"address:port\"");
        }
        auto host = text.substr(0, colon);
        // Brackets are stripped only when they enclose the whole host, e.g. "[::1]:8080" gives
        // host "::1".
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        const auto portText = text.substr(colon + 1);
        // At most five digits keeps stoul in range; portOf then refuses values such as 99999 that
        // exceed 65535, and refuses 0.
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
            throw InvalidInput(where + " must be \"address:port\"");
        }
        device.host = host;
        device.port = portOf(std::stoul(portText), where + " port");
    } else if (entry.is_object()) {
        rejectUnknownMembers(entry, {"host", "port"}, where);
        device.host = requireString(requireMember(entry, "host", where), where + " \"host\"", 64);
        device.port = portOf(requireMember(entry, "port", where), where + " \"port\"");
    } else {
        throw InvalidInput(where + " must be an object {\"host\", \"port\"} or \"address:port\"");
    }
    // Both forms end here, so a host name that would need resolving is refused either way.
    if (!isNumericAddress(device.host)) throw InvalidInput(where + " must name a numeric IPv4 or IPv6 address");
    return device;
}

std::chrono::milliseconds millisecondsOf(const nlohmann::json& value, const std::string& where, double minimum,
                                         double maximum)
{
    // Rounds to the nearest millisecond after the range check on the unrounded value, e.g. 50.4
    // gives 50.
    return std::chrono::milliseconds(std::llround(requireNumber(value, where, minimum, maximum)));
}

}  // namespace

Ocp1Device::Settings parseOcp1Settings(const nlohmann::json& member, std::string network)
{
    Ocp1Device::Settings settings;
    settings.network = std::move(network);
    // A null "ocp1" leaves every default in place.
    if (member.is_null()) return settings;
    if (!member.is_object()) throw InvalidInput("\"ocp1\" must be an object");
    for (const auto& [key, value] : member.items()) {
        const auto where = "\"ocp1\" \"" + key + "\"";
        if (key == "devices") {
            if (!value.is_array()) throw InvalidInput(where + " must be a list");
            if (value.size() > MaxDevices) throw InvalidInput(where + " lists more than 4096 devices");
            for (std::size_t i = 0; i < value.size(); ++i) {
                settings.devices.push_back(deviceOf(value[i], where + " entry " + std::to_string(i)));
            }
        } else if (key == "dnssd") {
            if (!value.is_object()) throw InvalidInput(where + " must be an object");
            rejectUnknownMembers(value, {"enabled", "types"}, where);
            if (value.contains("enabled")) settings.dnssd = requireBool(value["enabled"], where + " \"enabled\"");
            if (value.contains("types")) {
                const auto& types = value["types"];
                if (!types.is_array() || types.empty() || types.size() > MaxServiceTypes) {
                    throw InvalidInput(where + " \"types\" must list 1 to 8 service types");
                }
                // One underscore, 1 to 15 letters, digits or hyphens, then "._tcp" or "._udp";
                // e.g. "_oca._tcp" passes and "oca._tcp" does not.
                static const std::regex serviceType("_[A-Za-z0-9-]{1,15}\\._(tcp|udp)");
                // A given list replaces the default service types rather than adding to them.
                settings.serviceTypes.clear();
                for (const auto& type : types) {
                    auto text = requireString(type, where + " \"types\" entry", 32);
                    if (!std::regex_match(text, serviceType)) {
                        throw InvalidInput(where + " \"types\" entries must look like \"_oca._tcp\"");
                    }
                    settings.serviceTypes.push_back(std::move(text));
                }
            }
        } else if (key == "heartbeat_s") {
            // Seconds are checked as 0.1 to 60 and then converted: 1.5 gives 1500 ms and 0.1 gives
            // 100 ms, within the second check's range of 100 to 60000.
            settings.heartbeat = millisecondsOf(requireNumber(value, where, 0.1, 60) * 1000.0, where, 100, 60'000);
        } else if (key == "call_timeout_ms") {
            settings.callTimeout = millisecondsOf(value, where, 50, 60'000);
        } else if (key == "read_ttl_ms") {
            // Zero is allowed here, unlike the call timeout's floor of 50 ms.
            settings.readTtl = millisecondsOf(value, where, 0, 60'000);
        } else if (key == "max_in_flight") {
            settings.maxInFlight = static_cast<std::uint32_t>(requireUnsigned(value, where, 1024));
            if (settings.maxInFlight == 0) throw InvalidInput(where + " must be a whole number from 1 to 1024");
        } else if (key == "max_message_bytes") {
            settings.maxMessageBytes = static_cast<std::uint32_t>(requireUnsigned(value, where, 1u << 20));
            // requireUnsigned supplies the upper bound of 1048576 (1 << 20); sizes under 64 bytes
            // are refused here.
            if (settings.maxMessageBytes < 64) throw InvalidInput(where + " must be a whole number from 64 to 1048576");
        } else {
            // Unrecognised keys are stored as given rather than rejected.
            settings.others[key] = value;
        }
    }
    return settings;
}

}  // namespace VeskExtension
