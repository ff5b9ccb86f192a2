#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace TVAL {

// The stored settings of the device extension could not be read. Its description stays the standard
// exception's; the message is what callers report.
class TVALNetworkSettingsException : public std::exception {
public:
    explicit TVALNetworkSettingsException(std::string message) : message(std::move(message)) {}
    const std::string& getMessage() const { return message; }

private:
    std::string message;
};

struct NetworkInterface {
    std::string address;
    std::string description;  // the name shown to the user
};

// The network on which amplifiers are discovered: an interface address, "offline" for none, or
// empty when the settings name none; and the interfaces offered, in the order read.
struct DiscoverySettings {
    std::string selectedNetwork;
    std::vector<NetworkInterface> interfaces;
};

// From the extension's stored settings: "network" and "selected_network"."network_interfaces".
// Text that is not JSON throws TVALNetworkSettingsException; members of the wrong type the JSON
// library's type error.
DiscoverySettings settingsFromStored(const std::vector<std::uint8_t>& bytes);

// {"id":1,"networks":{description: address...},"selected_ip": selection}; a selection that is not
// among the addresses is listed under its own name.
nlohmann::json settingsToJson(const DiscoverySettings& settings);

// From a request body: "selected_ip" and "networks" (description → address); anything but an
// object gives empty settings.
DiscoverySettings settingsFromRequest(const nlohmann::json& request);

// The stored settings with the selection written into "network" (removed when empty) and the
// interface list left out: the extension rebuilds it.
std::vector<std::uint8_t> mergeSettings(const DiscoverySettings& settings, const std::vector<std::uint8_t>& bytes);

}  // namespace TVAL
