#pragma once

#include <functional>
#include <string>

#include "IOcaBlock.h"
#include "IOcaDevice.h"

namespace Common::DeviceUtils {

// Depth-first, pre-order walk below `block`: `visit` sees each member that still exists with its role
// (a failed GetRole leaves it empty) before the walk enters it, and returns true to stop the walk.
// A member that expired or is unknown to the device is skipped; every block is entered once, so a
// cyclic tree cannot recurse forever. Returns true when `visit` stopped it.
using MemberVisitor =
    std::function<bool(const OCAModel::OcaObjectIdentification&, const std::shared_ptr<OCAModel::IOcaRoot>&, const std::string&)>;
bool walkBlock(OCAModel::IOcaDevice& device, OCAModel::IOcaBlock& block, const MemberVisitor& visit);

}  // namespace Common::DeviceUtils
