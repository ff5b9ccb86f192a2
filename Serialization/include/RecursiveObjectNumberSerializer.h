#pragma once

#include <vector>

#include "IOcaDevice.h"
#include "OcaObjectIdentification.h"

namespace Serialization {

// Identifications of every object reachable from the device manager (ONo 1) and the root block
// (ONo 100) of `instance` through block members and manager descriptors, each once, in ascending
// ONo. A missing root throws IOcaDevice::ObjectNotFoundException; an expired root is skipped; a
// listed object that can no longer be locked throws JSONSerializerException code 2.
// Call it with the device's lock held.
std::vector<OCAModel::OcaObjectIdentification> collectObjectIdentifications(OCAModel::IOcaDevice& instance);

}  // namespace Serialization
