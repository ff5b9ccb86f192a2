#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace VeskExtension {

struct NetworkInterface {
    std::string address;      // dotted IPv4 address
    std::string description;  // the interface's name
};

// The machine's IPv4 interfaces that are up, each address once.
std::vector<NetworkInterface> listNetworkInterfaces();

// {"network_interfaces": [{"address", "description"}...]}: the stored settings' "selected_network".
nlohmann::json selectedNetworkDocument();

// A numeric IPv4 or IPv6 address (no name to resolve).
bool isNumericAddress(const std::string& text);

// "offline", the empty text (no selection) or an IPv4 or IPv6 address.
bool isValidNetworkSelection(const std::string& selection);

}  // namespace VeskExtension
