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

// The simulated amplifiers belong to the process, not to one extension object: like real ones they
// keep their state when a project recall replaces the extension. This forgets them, so that the
// next restoreSettings or restoreDevices starts from the default fleet. For tests; call it while no
// extension object is running.
void resetSimulatedNetwork();

}  // namespace VeskExtension
