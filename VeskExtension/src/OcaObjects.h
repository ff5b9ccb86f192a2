#pragma once

#include <cstdint>
#include <memory>

#include "IOcaRoot.h"
#include "Layout.h"

namespace VeskExtension {

class DeviceInstance;

// The AES70 object for node `index` of the instance's tree. Objects are thin: they hold the instance
// and their node, read the values from the instance's current state and write through the
// instance, which reports the changes. An object whose node the tree has lost (a channel gone)
// answers BadONo until the node returns. The classes themselves (one per AES70 interface, sharing the
// root, worker and sensor behaviour) are private to OcaObjects.cpp.
std::unique_ptr<OCAModel::IOcaRoot> makeObject(DeviceInstance& instance, std::uint16_t index, const Node& node);

}  // namespace VeskExtension
