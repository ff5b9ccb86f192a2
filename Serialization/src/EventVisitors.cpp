/*
 * Writes the members of events: each visitor first calls its base visitor's writeMembers, so a
 * discovery event gets EventName, then UUID, then Status. Instance events add the emitter's object
 * number and event ID from event data held weakly, and a Data object only for property-changed
 * data.
 */
#include "EventVisitors.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "OcaKnownObjects.h"
#include "OcaPropertyChangedEventData.h"

namespace Serialization {

using namespace VisitorSupport;

namespace {

// Integers keep their signedness; floats are widened to double; an empty holder is null.
void writeHolder(JsonWriter& out, const OCAModel::OcaValueHolder& holder)
{
    // std::visit hands the holder's current alternative to the lambda; every alternative but
    // std::monostate goes to an out.value overload.
    std::visit(
        [&out](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out.null();
            } else {
                out.value(value);
            }
        },
        holder);
}

}  // namespace

void IEventVisitor::writeMembers(JsonWriter& out, Common::IEvent& event) { out.member("EventName", event.getName()); }

void IDeviceManagerEventVisitor::writeMembers(JsonWriter& out, Common::IDeviceManagerEvent& event)
{
    IEventVisitor::writeMembers(out, event);
    out.member("UUID", idText(event.getDeviceId()));
}

void IDeviceManagerDeviceDiscoveryEventVisitor::writeMembers(JsonWriter& out,
                                                             Common::IDeviceManagerDeviceDiscoveryEvent& event)
{
    IDeviceManagerEventVisitor::writeMembers(out, event);
    // Any nonzero result of isFound counts as found.
    out.member("Status", event.isFound() != 0 ? "found" : "lost");
}

void IDeviceInstanceEventVisitor::writeMembers(JsonWriter& out, Common::IDeviceInstanceEvent& event)
{
    IEventVisitor::writeMembers(out, event);
    out.member("UUID", idText(event.getInstanceId()));
    const auto data = event.getEventData().lock();
    // By now EventName and UUID are written, so expired event data leaves this rendering
    // incomplete when DoesNotFit is thrown.
    if (!data) throwDoesNotFit();
    out.member("ObjectNumber", data->EmitterONo);
    out.key("EventID");
    out.beginObject();
    out.member("DefLevel", data->EventID.DefLevel);
    out.member("EventIndex", data->EventID.EventIndex);
    out.endObject();
    if (data->EventID != OCAModel::propertyChangedEventID()) return;
    const auto* changed = dynamic_cast<const OCAModel::OcaPropertyChangedEventData*>(data.get());
    // Data with the property-changed ID but another dynamic type renders like any other event,
    // without Data.
    if (changed == nullptr) return;
    out.key("Data");
    out.beginObject();
    out.key("PropertyID");
    out.beginObject();
    out.member("DefLevel", changed->PropertyID.DefLevel);
    out.member("PropertyIndex", changed->PropertyID.PropertyIndex);
    out.endObject();
    out.key("PropertyKey");
    writeHolder(out, changed->PropertyKey);
    out.key("PropertyValue");
    writeHolder(out, changed->PropertyValue);
    out.endObject();
}

}  // namespace Serialization
