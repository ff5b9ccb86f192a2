#pragma once

#include <memory>

#include "IExtension.h"

// The device extension library: simulated amplifiers behind the AES70 object model.
namespace VeskExtension {

// The component name the extension answers to.
inline constexpr const char* ComponentName = "vesk";

// The library's entry: a new extension object. It starts its threads when restoreDevices hands it
// the device layer; shutdown() (or its destruction) joins them.
std::shared_ptr<Common::IExtension> Instance();

// Returns once every property-changed event raised before the call has reached its handlers. The
// extension delivers events on a thread of its own, so a write's events would otherwise reach the
// handlers at some later time; the OCP.1 front calls this after a write and before the write's reply,
// so that a controller sees the change announced first, as devices do. Returns at once for an
// extension of another library, one not started or shut down, and when called from a handler.
void flushEvents(Common::IExtension& extension);

// The simulated amplifiers belong to the process, not to one extension object: like real ones they
// keep their state when a project recall replaces the extension. This forgets them, so that the
// next restoreSettings or restoreDevices starts from the default fleet. For tests; call it while no
// extension object is running.
void resetSimulatedNetwork();

}  // namespace VeskExtension
