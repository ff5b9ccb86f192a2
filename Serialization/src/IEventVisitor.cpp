/*
 * Gives the base rendering of events, an object holding only EventName, which derived event
 * visitors extend; applying JSON to an event is not supported.
 */
#include "IEventVisitor.h"

#include "IEvent.h"
#include "VisitorSupport.h"

namespace Serialization {

using namespace VisitorSupport;
using nlohmann::json;

json IEventVisitor::serialize(Common::IJSONSerializer&, Common::IJSONObject& object)
{
    auto& event = castTo<Common::IEvent>(object);
    return {{"EventName", event.getName()}};
}

void IEventVisitor::deserialize(const json&, Common::IJSONObject&) { throwNotSupported(); }

}  // namespace Serialization
