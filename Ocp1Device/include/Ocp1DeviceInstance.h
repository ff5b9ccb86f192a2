#pragma once

// One device instance of an AES70 device reached over OCP.1: the device's object tree as the
// object model's interfaces (proxies), read from the device link's snapshot and written through the
// link, with the instance's own subscription manager fanning the link's notifications out to the
// device layer's handlers.
//
// Bound to a link, the instance shows that device: its state follows the link's. Unbound (a device of
// a recalled project whose device is not found yet, a device whose link went away, a virtual device)
// it serves the last snapshot it had: reads answer OK from it, writes change it and raise the same
// events a device would.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IDeviceInstance.h"
#include "Ocp1DeviceLink.h"

namespace Ocp1Device {

class HostQueue;
struct DeviceRecord;

struct InstanceOptions {
    // Where notifications are fanned out to handlers (the link's listener callbacks already run there).
    // Required: the create functions throw std::invalid_argument without it.
    std::shared_ptr<HostQueue> host;
    // Deadline of a proxy's Get or Set.
    std::chrono::milliseconds callTimeout{2000};
    // A snapshot value younger than this is served without a Get even when no subscription covers it.
    std::chrono::milliseconds readTtl{1000};
};

class DeviceInstance : public Common::IDeviceInstance {
public:
    enum class Kind : std::uint8_t {
        Live,         // created for a device found on the network
        Placeholder,  // recalled from a project: offline until its device is found
        Virtual,      // created without hardware, from a template tree of its model
    };

    // An instance for the device behind `link` (its identity read), of the factory's model typeId:
    // incompatible when the device reports another model.
    static std::shared_ptr<DeviceInstance> createFor(const std::string& typeId, std::shared_ptr<Ocp1::DeviceLink> link,
                                                     InstanceOptions options);
    // An instance re-created from a stored record, unbound.
    static std::shared_ptr<DeviceInstance> createFrom(const DeviceRecord& record, InstanceOptions options);
    // A device without hardware of model typeId, under a descriptor of its own, over a copy of
    // `templateTree` (a device of that model seen before; empty: a tree of the root block alone).
    static std::shared_ptr<DeviceInstance> createVirtual(const std::string& typeId,
                                                         const std::vector<Ocp1::ObjectInfo>& templateTree,
                                                         InstanceOptions options);

    virtual Kind kind() const = 0;
    virtual const std::string& typeId() const = 0;
    // Shows the device behind link from now on; its snapshot becomes the instance's.
    virtual void bindTo(std::shared_ptr<Ocp1::DeviceLink> link) = 0;
    // Keeps the last snapshot (a copy) and shows no link any more.
    virtual void unbind() = 0;
    virtual std::shared_ptr<Ocp1::DeviceLink> link() const = 0;
    // From the link's listener, on the host queue: the snapshot already holds the change.
    virtual void onPropertyChanged(const Ocp1::PropertyChange& change) = 0;
    // From the link's listener, on the host queue; the caller then invalidates the device.
    virtual void onLinkStateChanged(Ocp1::LinkState state) = 0;
    // What update() would report now.
    virtual DeviceLayer::InstanceState currentState() const = 0;
};

}  // namespace Ocp1Device
