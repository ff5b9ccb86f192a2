#pragma once

#include <cstdint>
#include <memory>

#include "IOcaRoot.h"

namespace VeskExtension {

class DeviceInstance;

// The AES70 object for one node of the instance's layout. Objects are thin: they hold the instance
// and their node, read the values from the instance's current state and write through the
// instance, which reports the changes. The classes themselves (one per AES70 interface, sharing the
// root, worker and sensor behaviour) are private to OcaObjects.cpp.
std::unique_ptr<OCAModel::IOcaRoot> makeObject(DeviceInstance& instance, std::uint16_t node);

}  // namespace VeskExtension
