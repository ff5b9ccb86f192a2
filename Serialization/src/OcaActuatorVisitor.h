#pragma once

#include "OcaWorkerVisitor.h"

namespace Serialization {

// Actuators add nothing to the worker members, in either direction.
class OcaActuatorVisitor : public OcaWorkerVisitor {};

}  // namespace Serialization
