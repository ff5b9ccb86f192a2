#pragma once

// Renderings of the events of the device layer and of the subscription manager. Events cannot be
// written to (code 0).

#include "IDeviceInstanceEvent.h"
#include "IDeviceManagerDeviceDiscoveryEvent.h"
#include "IDeviceManagerEvent.h"
#include "IEvent.h"
#include "VisitorSupport.h"

namespace Serialization {

// Any event: its name.
class IEventVisitor : public VisitorOf<IEventVisitor, Common::IEvent> {
public:
    static void writeMembers(JsonWriter& out, Common::IEvent& event);
};

// Device-manager events: the name and the device identifier. Instance-activation events come here
// too and render without their instance identifiers.
class IDeviceManagerEventVisitor
    : public VisitorOf<IDeviceManagerEventVisitor, Common::IDeviceManagerEvent, IEventVisitor> {
public:
    static void writeMembers(JsonWriter& out, Common::IDeviceManagerEvent& event);
};

// Device-update events render as any device-manager event.
class IDeviceManagerDeviceUpdateEventVisitor : public IDeviceManagerEventVisitor {};

// Discovery events: whether the device was found or lost.
class IDeviceManagerDeviceDiscoveryEventVisitor
    : public VisitorOf<IDeviceManagerDeviceDiscoveryEventVisitor, Common::IDeviceManagerDeviceDiscoveryEvent,
                       IDeviceManagerEventVisitor> {
public:
    static void writeMembers(JsonWriter& out, Common::IDeviceManagerDeviceDiscoveryEvent& event);
};

// Object events of a device instance, with property-changed data.
class IDeviceInstanceEventVisitor
    : public VisitorOf<IDeviceInstanceEventVisitor, Common::IDeviceInstanceEvent, IEventVisitor> {
public:
    static void writeMembers(JsonWriter& out, Common::IDeviceInstanceEvent& event);
};

}  // namespace Serialization
