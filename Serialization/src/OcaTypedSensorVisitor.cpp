/*
 * Defines the numeric sensor visitor for any value type and instantiates it for six sensor
 * interfaces; rendering builds on the sensor members and adds the reading only when the sensor
 * reports it valid.
 */
#include "OcaTypedSensorVisitor.h"

#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

template <typename Value, typename Interface>
json OcaTypedSensorVisitor<Value, Interface>::serialize(Common::IJSONSerializer& context,
                                                        Common::IJSONObject& object)
{
    json result = OcaSensorVisitor::serialize(context, object);
    auto& sensor = castTo<Interface>(object);
    Value reading{}, minimum{}, maximum{};
    if (OCAModel::isOk(sensor.GetReading(reading, minimum, maximum))) {
        // The sensor members above hold "Valid" exactly when GetReadingState succeeded with 1;
        // reusing them spares the device a second round trip.
        const auto state = result.find("ReadingState");
        // Any ReadingState other than the string "Valid", or none at all, makes the reading null.
        const bool valid = state != result.end() && *state == "Valid";
        result["Reading"] = valid ? json(reading) : json(nullptr);
        // The limits are rendered even when the reading itself is null.
        result["MinReading"] = minimum;
        result["MaxReading"] = maximum;
    }
    return result;
}

// These six explicit instantiations must match the extern declarations in the header.
template class OcaTypedSensorVisitor<float, OCAModel::IOcaFloat32Sensor>;
template class OcaTypedSensorVisitor<std::int32_t, OCAModel::IOcaInt32Sensor>;
template class OcaTypedSensorVisitor<std::uint8_t, OCAModel::IOcaUint8Sensor>;
template class OcaTypedSensorVisitor<std::uint16_t, OCAModel::IOcaUint16Sensor>;
template class OcaTypedSensorVisitor<std::uint32_t, OCAModel::IOcaUint32Sensor>;
template class OcaTypedSensorVisitor<std::uint64_t, OCAModel::IOcaUint64Sensor>;

}  // namespace Serialization
