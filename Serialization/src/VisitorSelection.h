#pragma once

#include <functional>

#include "IJSONObject.h"
#include "ISerializationVisitor.h"

namespace Serialization {

// Runs `action` with the visitor of the first class in the fixed selection order that `object` is
// an instance of. The order decides for objects that are several things at once (an event that is
// also a device, a string actuator that is only a worker to us). No match: std::runtime_error
// "Serialization of object type not supported.".
void selectVisitor(Common::IJSONObject& object, const std::function<void(ISerializationVisitor&)>& action);

}  // namespace Serialization
