#pragma once

// The OCP.1 driver behind the "vesk" component: a device link per endpoint (the static list of the
// settings, and what DNS-SD finds when enabled), each device announced to the device layer once its
// link is online, its instance kept bound to the link across reconnections, and unbound (serving its
// last snapshot) while its endpoint is gone or the network is "offline".
//
// Threads: an io thread ("ocp1-io") for sockets and timers, which never blocks, and the host queue
// ("ocp1-host") on which every link listener, announcement and invalidation runs. applySettings and
// restoreDevices return without waiting for the host queue, so a caller may hold locks the device
// layer takes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "IDeviceComponentHost.h"

namespace Ocp1Device {

struct StaticDevice {
    std::string host;  // a numeric IPv4 or IPv6 address
    std::uint16_t port = 0;
    bool operator==(const StaticDevice&) const = default;
};

// The "ocp1" member of the component's settings, validated.
struct Settings {
    std::string network;  // "" (none chosen), "offline" (every link stopped) or an interface address
    std::vector<StaticDevice> devices;
    bool dnssd = false;
    std::vector<std::string> serviceTypes{"_oca._tcp"};
    std::chrono::milliseconds heartbeat{2000};
    std::chrono::milliseconds callTimeout{2000};
    std::chrono::milliseconds readTtl{1000};
    std::uint32_t maxInFlight = 32;
    std::uint32_t maxMessageBytes = 4096;
    // Members of "ocp1" this version does not know, kept as they are.
    nlohmann::json others = nlohmann::json::object();

    // The "ocp1" member again (without "network", which lives beside it).
    nlohmann::json toJson() const;
    bool operator==(const Settings&) const = default;
};

class Extension {
public:
    static std::shared_ptr<Extension> create();
    virtual ~Extension() = default;

    // Takes effect on the host queue: links of endpoints no longer listed stop (their devices go
    // offline, unbound), new ones start; changed link options restart every link.
    virtual void applySettings(Settings settings) = 0;
    virtual Settings settings() const = 0;
    // Registers the factories of the recorded models, re-creates the recorded devices (unbound until
    // found) and starts the links. Throws Common::ExtensionException when records had to be skipped
    // (the others are restored).
    virtual void restoreDevices(std::weak_ptr<Common::IDeviceComponentHost> host,
                                const std::vector<std::vector<std::uint8_t>>& records) = 0;
    // Stops every link and the threads. Idempotent.
    virtual void shutdown() = 0;
};

}  // namespace Ocp1Device
