/*
 * Actuator base over IOcaWorker that adds nothing; only subclasses construct it.
 */
#pragma once

#include "IOcaWorker.h"

namespace OCAModel {

class IOcaActuator : public IOcaWorker {
protected:
    using IOcaWorker::IOcaWorker;
};

}  // namespace OCAModel
