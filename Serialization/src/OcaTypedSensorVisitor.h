/*
 * Declares the numeric sensor visitor template and announces that it is instantiated elsewhere for
 * six value and interface pairs, so including files do not compile their own copies.
 */
#pragma once

#include <cstdint>

#include "IOcaFloat32Sensor.h"
#include "IOcaInt32Sensor.h"
#include "IOcaUint16Sensor.h"
#include "IOcaUint32Sensor.h"
#include "IOcaUint64Sensor.h"
#include "IOcaUint8Sensor.h"
#include "OcaSensorVisitor.h"

namespace Serialization {

// Reading with its limits of the numeric sensors; the reading itself only while it is valid.
template <typename Value, typename Interface>
class OcaTypedSensorVisitor : public OcaSensorVisitor {
public:
    nlohmann::json serialize(Common::IJSONSerializer& context, Common::IJSONObject& object) override;
};

// Each pair here needs a matching explicit instantiation in the source file, or linking fails for
// that sensor type.
extern template class OcaTypedSensorVisitor<float, OCAModel::IOcaFloat32Sensor>;
extern template class OcaTypedSensorVisitor<std::int32_t, OCAModel::IOcaInt32Sensor>;
extern template class OcaTypedSensorVisitor<std::uint8_t, OCAModel::IOcaUint8Sensor>;
extern template class OcaTypedSensorVisitor<std::uint16_t, OCAModel::IOcaUint16Sensor>;
extern template class OcaTypedSensorVisitor<std::uint32_t, OCAModel::IOcaUint32Sensor>;
extern template class OcaTypedSensorVisitor<std::uint64_t, OCAModel::IOcaUint64Sensor>;

}  // namespace Serialization
