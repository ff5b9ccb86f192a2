/*
 * Renders an impedance sweep sensor as the sensor members plus one Reading object holding three
 * float arrays.
 */
#include "OcaVeskImpedanceSweepDataSensorVisitor.h"

#include <vector>

#include "IOcaVeskImpedanceSweepDataSensor.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaVeskImpedanceSweepDataSensorVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = OcaSensorVisitor::serialize(context, object);
    auto& sensor = castTo<OCAModel::IOcaVeskImpedanceSweepDataSensor>(object);
    std::vector<float> resistances, phases, frequencies;
    if (OCAModel::isOk(sensor.GetReading(resistances, phases, frequencies)))
        result["Reading"] = {{"Resistances", resistances}, {"Phases", phases}, {"Frequencies", frequencies}};
    else
        result["Reading"] = nullptr;
    return result;
}

}  // namespace Serialization
