#pragma once

// The OCP.1 front of the simulated amplifiers: the simulated extension loaded in process, and each
// amplifier it announces served over OCP.1 (AES70 over TCP) on a port of its own on 127.0.0.1, so
// that controllers (our driver, independent AES70 tools) can be tested without hardware.
//
// What a controller gets: every method of the class catalogue on every object of the amplifier's
// tree, including GetMembersRecursive on blocks; property-changed subscriptions per connection;
// KeepAlives. A device's listener is open while its instance is online: switching the amplifier
// offline in the settings closes the listener and drops its connections, bringing it back reopens it,
// on the same port when that can be had.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IDeviceInstance.h"
#include "IExtension.h"

namespace Ocp1SimFront {

struct DeviceEndpoint {
    std::string descriptor;  // the device's identity towards the device layer (the serial, by default)
    std::string serial;      // as GetSerialNumber answers
    std::string model;       // as GetModelDescription names it
    std::uint16_t port = 0;  // on 127.0.0.1
    bool operator==(const DeviceEndpoint&) const = default;
};

// The manifest line of a device: one JSON object on one line, no line break, members in this order:
//   {"serial":"VSK-1001","model":"KA-X4 Pro","port":40321,"descriptor":"VSK-1001"}
// The executable prints one when a device starts listening on a port it was not printed with before:
// when it first comes online, and again only if it comes back on another port. A later line for a
// serial supersedes an earlier one.
std::string manifestLine(const DeviceEndpoint& endpoint);

struct FrontOptions {
    // 0: every listener on a port of the system's choosing. Otherwise the device announced n-th
    // (from 0, in the order the extension first announces them: the settings' order for the
    // amplifiers present at the start) listens on basePort + n.
    std::uint16_t basePort = 0;
    // Threads that run commands; the commands of one device run one at a time.
    std::size_t commandThreads = 2;
    // Called on the front's io thread whenever a device starts listening on a port it has not been
    // reported with (see manifestLine).
    std::function<void(const DeviceEndpoint&)> onListening;
};

class SimFront {
public:
    // Loads the simulated extension, applies the settings (the same JSON as the "vesk" component's:
    // "network", "simulation" with its amplifiers and time scale, ...) and serves what it announces.
    // Throws Common::IExtension::ExtensionInitializationException for settings the extension refuses.
    static std::unique_ptr<SimFront> start(const std::vector<std::uint8_t>& settings, FrontOptions options = {});

    virtual ~SimFront() = default;
    // Closes every listener and connection and shuts the extension down. Also on destruction.
    virtual void stop() = 0;

    // The extension, for changing the simulated world at run time (restoreSettings).
    virtual Common::IExtension& extension() = 0;
    // Devices listening now, in the order of their first announcement.
    virtual std::vector<DeviceEndpoint> endpoints() const = 0;
    // The port of the device with this descriptor while it listens.
    virtual std::optional<std::uint16_t> portOf(const std::string& descriptor) const = 0;
    // The instance the front serves for the device (the object model a controller reaches), or the
    // one announced last; null for a descriptor never announced.
    virtual std::shared_ptr<Common::IDeviceInstance> instance(const std::string& descriptor) const = 0;
};

}  // namespace Ocp1SimFront
