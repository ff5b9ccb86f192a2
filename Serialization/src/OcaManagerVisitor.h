#pragma once

#include "OcaRootVisitor.h"

namespace Serialization {

// Managers add nothing to the root members, in either direction.
class OcaManagerVisitor : public OcaRootVisitor {};

}  // namespace Serialization
