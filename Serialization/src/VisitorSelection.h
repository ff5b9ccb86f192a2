#pragma once

#include "IJSONObject.h"
#include "ISerializationVisitor.h"
#include "JsonWriter.h"

namespace Serialization {

// The visitor of the first class in the fixed selection order that `object` is an instance of. The
// order decides for objects that are several things at once (an event that is also a device, a
// string actuator that is only a worker to us). Visitors hold no state; the one returned serves any
// number of callers. No match: std::runtime_error "Serialization of object type not supported.".
ISerializationVisitor& selectVisitor(Common::IJSONObject& object);

// Writes the rendering of `object` with its selected visitor. A failed reference cast inside
// (std::bad_cast) is JSONSerializerException code 2.
void writeRendering(JsonWriter& out, Common::IJSONObject& object);

}  // namespace Serialization
