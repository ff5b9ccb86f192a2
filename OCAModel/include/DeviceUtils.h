#pragma once

#include <memory>
#include <string>

#include "IOcaBlock.h"
#include "IOcaDevice.h"
#include "IOcaRoot.h"
#include "OcaObjectIdentification.h"

namespace Common::DeviceUtils {

// The object, or an empty reference when it has expired. ObjectNotFoundException passes through.
std::shared_ptr<OCAModel::IOcaRoot> FindOcaObject(OCAModel::IOcaDevice& device,
                                                   const OCAModel::OcaObjectIdentification& identification);

// Depth-first, pre-order search below `block` for the first object whose role equals `role`;
// ONo 0 with an empty class ID when there is none.
OCAModel::OcaObjectIdentification FindByRole(OCAModel::IOcaDevice& device, OCAModel::IOcaBlock& block,
                                             const std::string& role);

}  // namespace Common::DeviceUtils
