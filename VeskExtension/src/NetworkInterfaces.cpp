/*
 * Lists the machine's IPv4 interfaces that are up through getifaddrs, wraps that list as a JSON
 * document, and checks a network selection by parsing it as a numeric address with inet_pton, so
 * no name lookup ever happens.
 */
#include "NetworkInterfaces.h"

#include <algorithm>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace VeskExtension {

std::vector<NetworkInterface> listNetworkInterfaces()
{
    std::vector<NetworkInterface> result;
    ifaddrs* list = nullptr;
    // When getifaddrs fails the caller gets an empty list; nothing is thrown.
    if (getifaddrs(&list) != 0) return result;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
        // The first interface seen for an address is kept, so two interfaces sharing one address
        // appear once.
        if (std::any_of(result.begin(), result.end(), [&](const auto& i) { return i.address == text; })) continue;
        // The description falls back to the address text when the interface has no name.
        result.push_back({text, entry->ifa_name != nullptr ? entry->ifa_name : text});
    }
    freeifaddrs(list);
    return result;
}

nlohmann::json selectedNetworkDocument()
{
    auto interfaces = nlohmann::json::array();
    for (const auto& i : listNetworkInterfaces()) {
        interfaces.push_back({{"address", i.address}, {"description", i.description}});
    }
    return {{"network_interfaces", std::move(interfaces)}};
}

bool isNumericAddress(const std::string& text)
{
    // c_str would stop at an embedded NUL, so a text with a valid address before a NUL and junk
    // after it would otherwise parse as that address.
    if (text.find('\0') != std::string::npos) return false;
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

bool isValidNetworkSelection(const std::string& selection)
{
    return selection.empty() || selection == "offline" || isNumericAddress(selection);
}

}  // namespace VeskExtension
