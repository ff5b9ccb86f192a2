/*
 * Renders a device-instance event as JSON: the base event visitor's EventName, then the instance
 * UUID, the emitter's object number and the event ID split into DefLevel and EventIndex. When the
 * event ID is the property-changed ID and the data really has that type, a Data member adds the
 * property ID and the key and value taken out of their value holders.
 */
#include "IDeviceInstanceEventVisitor.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "IDeviceInstanceEvent.h"
#include "OcaKnownObjects.h"
#include "OcaPropertyChangedEventData.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

namespace {

// Integers keep their signedness; floats are widened to double.
json holderValue(const OCAModel::OcaValueHolder& holder)
{
    // std::visit dispatches on the held alternative: an int8_t of -3 becomes int64 -3, a uint16_t
    // of 7 becomes uint64 7, and a float 0.5f becomes double 0.5.
    return std::visit(
        [](const auto& value) -> json {
            using T = std::decay_t<decltype(value)>;
            // bool is tested before the integral branches because it is integral too and would
            // otherwise come out as an unsigned number.
            if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>)
                return value;
            else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
                return static_cast<std::int64_t>(value);
            else if constexpr (std::is_integral_v<T>)
                return static_cast<std::uint64_t>(value);
            else if constexpr (std::is_floating_point_v<T>)
                return static_cast<double>(value);
            else
                return nullptr;  // empty holder
        },
        holder);
}

}  // namespace

json IDeviceInstanceEventVisitor::serialize(Common::IJSONSerializer& context, Common::IJSONObject& object)
{
    json result = IEventVisitor::serialize(context, object);
    auto& event = castTo<Common::IDeviceInstanceEvent>(object);
    result["UUID"] = idText(event.getInstanceId());
    // The event data is locked from a weak reference; once it has expired there is nothing to
    // render, and throwDoesNotFit is called.
    const auto data = event.getEventData().lock();
    if (!data) throwDoesNotFit();
    result["ObjectNumber"] = data->EmitterONo;
    result["EventID"] = {{"DefLevel", data->EventID.DefLevel}, {"EventIndex", data->EventID.EventIndex}};
    if (data->EventID == OCAModel::propertyChangedEventID()) {
        // An event ID that matches property-changed but carries data of another type gets no Data
        // member rather than a failure.
        if (const auto* changed = dynamic_cast<const OCAModel::OcaPropertyChangedEventData*>(data.get())) {
            result["Data"] = {{"PropertyID",
                               {{"DefLevel", changed->PropertyID.DefLevel},
                                {"PropertyIndex", changed->PropertyID.PropertyIndex}}},
                              {"PropertyKey", holderValue(changed->PropertyKey)},
                              {"PropertyValue", holderValue(changed->PropertyValue)}};
        }
    }
    return result;
}

}  // namespace Serialization
