/*
 * Renders a string sensor as the sensor members plus its current text and maximum length, each
 * added only when its own getter succeeds.
 */
#include "OcaStringSensorVisitor.h"

#include <cstdint>
#include <string>

#include "IOcaStringSensor.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json OcaStringSensorVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = OcaSensorVisitor::serialize(context, object);
    auto& sensor = castTo<OCAModel::IOcaStringSensor>(object);
    std::string text;
    // A failed read leaves "String" out rather than setting it to null.
    if (OCAModel::isOk(sensor.GetString(text))) result["String"] = text;
    std::uint16_t maxLen = 0;
    if (OCAModel::isOk(sensor.GetMaxLen(maxLen))) result["MaxLen"] = maxLen;
    return result;
}

}  // namespace Serialization
