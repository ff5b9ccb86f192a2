#pragma once

#include <functional>

#include "KorvoModelAdapter.h"
#include "TVALObjectServices.h"

namespace TVAL {

enum class FrameSource {
    ActiveInstance,    // the frames of the model
    IncomingInstance,  // a temporary frame on the live device while it is out of sync
};

// A frame bound to the device's active (or its online incoming) instance, or none when the device or
// that instance is missing. `services` is asked on every creation.
KorvoModelAdapter::FrameFactory makeFrameFactory(std::function<TVALObjectServices()> services,
                                                 FrameSource source = FrameSource::ActiveInstance);

}  // namespace TVAL
