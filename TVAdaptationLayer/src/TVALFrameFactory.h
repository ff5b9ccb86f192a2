#pragma once

#include <functional>

#include "KorvoModelAdapter.h"
#include "TVALObjectServices.h"

namespace TVAL {

// The model adapter's frames: a frame bound to the device's active instance, or none when the
// device or its active instance is gone. `services` is asked on every creation.
KorvoModelAdapter::FrameFactory makeFrameFactory(std::function<TVALObjectServices()> services);

}  // namespace TVAL
