#pragma once

#include "OcaManagerVisitor.h"

namespace Serialization {

// Serial number, model description and manager descriptors.
class OcaDeviceManagerVisitor : public OcaManagerVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
};

}  // namespace Serialization
