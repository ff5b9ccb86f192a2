#pragma once

#include <string>
#include <vector>

namespace VeskExtension {

struct NetworkInterface {
    std::string address;      // dotted IPv4 address
    std::string description;  // the interface's name
};

// The machine's IPv4 interfaces that are up, each address once.
std::vector<NetworkInterface> listNetworkInterfaces();

// "offline", the empty text (no selection) or an IPv4 or IPv6 address.
bool isValidNetworkSelection(const std::string& selection);

}  // namespace VeskExtension
