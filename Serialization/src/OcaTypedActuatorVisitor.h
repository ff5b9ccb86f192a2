#pragma once

#include <cstdint>

#include "IOcaFloat32Actuator.h"
#include "IOcaInt32Actuator.h"
#include "IOcaUint64Actuator.h"
#include "OcaActuatorVisitor.h"

namespace Serialization {

// Setting with its limits of the numeric actuators; numbers keep the kind of `Value`.
template <typename Value, typename Interface>
class OcaTypedActuatorVisitor : public OcaActuatorVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

extern template class OcaTypedActuatorVisitor<std::int32_t, OCAModel::IOcaInt32Actuator>;
extern template class OcaTypedActuatorVisitor<float, OCAModel::IOcaFloat32Actuator>;
extern template class OcaTypedActuatorVisitor<std::uint64_t, OCAModel::IOcaUint64Actuator>;

}  // namespace Serialization
