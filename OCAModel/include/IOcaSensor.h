/*
 * Sensor base that adds a reading-state query to the worker interface.
 */
#pragma once

#include "IOcaWorker.h"

namespace OCAModel {

class IOcaSensor : public IOcaWorker {
public:
    virtual OcaStatus GetReadingState(OcaSensorReadingState& state) = 0;

protected:
    using IOcaWorker::IOcaWorker;
};

}  // namespace OCAModel
