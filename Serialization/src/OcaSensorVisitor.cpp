/*
 * Extends the worker rendering of a sensor with its reading state, spelled as a name rather than a
 * number.
 */
#include "OcaSensorVisitor.h"

#include "IOcaSensor.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

namespace {

// Returns the name of a named reading state; e.g. Valid gives "Valid", while any other value
// yields the empty string below.
const char* readingStateName(OCAModel::OcaSensorReadingState state)
{
    switch (state) {
    case OCAModel::OcaSensorReadingState::Unknown: return "Unknown";
    case OCAModel::OcaSensorReadingState::Valid: return "Valid";
    case OCAModel::OcaSensorReadingState::UnderRange: return "UnderRange";
    case OCAModel::OcaSensorReadingState::OverRange: return "OverRange";
    case OCAModel::OcaSensorReadingState::Error: return "Error";
    }
    return "";  // devices may report values AES70 does not name
}

}  // namespace

json OcaSensorVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = OcaWorkerVisitor::serialize(context, object);
    auto& sensor = castTo<OCAModel::IOcaSensor>(object);
    OCAModel::OcaSensorReadingState state{};
    // ReadingState is left out when GetReadingState fails, so no default-constructed state is
    // rendered.
    if (OCAModel::isOk(sensor.GetReadingState(state))) result["ReadingState"] = readingStateName(state);
    return result;
}

}  // namespace Serialization
