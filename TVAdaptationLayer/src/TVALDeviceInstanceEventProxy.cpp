/*
 * Turns device-layer events for one device instance into calls on an owner's handler, subscribing
 * through a subscription manager that may already be gone. Object numbers and property bindings
 * are recorded under the mutex, and each is then registered with the manager as a property-changed
 * identifier for its object. handleEvent checks the event's type: a property change goes to every
 * matching binding and then to a matching object subscription, and device updates and activations
 * of this device go straight to the handler. Proxies must be made with create, because subscribe
 * passes weak_from_this to the manager.
 */
#include "TVALDeviceInstanceEventProxy.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "DeviceInstanceEventSubscriptionIdentifier.h"
#include "DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier.h"
#include "DeviceManagerDeviceUpdateEventSubscriptionIdentifier.h"
#include "IDeviceInstanceEvent.h"
#include "IDeviceManagerDeviceInstanceActivationEvent.h"
#include "IDeviceManagerDeviceUpdateEvent.h"
#include "OcaKnownObjects.h"

namespace TVAL {
namespace {

// The number of the object behind a binding, if the binding and its object still exist.
std::optional<OCAModel::OcaONo> objectNumberOf(const std::shared_ptr<ITovaOcaProperty>& property)
{
    // Yields nothing for a null binding or one whose object has expired, so a dead binding can
    // never equal an event's emitter number.
    if (!property) return std::nullopt;
    const auto object = property->getObject().lock();
    if (!object) return std::nullopt;
    return object->GetObjectNumber();
}

}  // namespace

std::shared_ptr<TVALDeviceInstanceEventProxy> TVALDeviceInstanceEventProxy::create(
    const Common::Identifier& deviceId, const Common::Identifier& deviceInstanceId,
    std::weak_ptr<ITVALDeviceEventHandler> handler, std::weak_ptr<Common::ISubscriptionManager> subscriptions)
{
    // make_shared makes the proxy shared-owned from the start, which weak_from_this in subscribe
    // needs in order to name it.
    return std::make_shared<TVALDeviceInstanceEventProxy>(deviceId, deviceInstanceId, std::move(handler),
                                                          std::move(subscriptions));
}

TVALDeviceInstanceEventProxy::TVALDeviceInstanceEventProxy(const Common::Identifier& deviceId,
                                                           const Common::Identifier& deviceInstanceId,
                                                           std::weak_ptr<ITVALDeviceEventHandler> handler,
                                                           std::weak_ptr<Common::ISubscriptionManager> subscriptions)
    : deviceId(deviceId),
      deviceInstanceId(deviceInstanceId),
      handler(std::move(handler)),
      subscriptions(std::move(subscriptions))
{
}

// With the manager gone the identifier is dropped and the caller is not told; the lists updated
// before this call still hold the entry.
void TVALDeviceInstanceEventProxy::subscribe(std::shared_ptr<Common::ISubscriptionIdentifier> identifier)
{
    // Without a backend there is nothing to hear.
    if (const auto manager = subscriptions.lock()) manager->subscribe(std::move(identifier), weak_from_this());
}

std::shared_ptr<Common::ISubscriptionIdentifier> TVALDeviceInstanceEventProxy::objectEvent(OCAModel::OcaONo objectNumber) const
{
    // Every object-level interest, from subscribeObject or from a binding, uses this one shape of
    // identifier: device, instance, object number and the property-changed event.
    return std::make_shared<Common::DeviceInstanceEventSubscriptionIdentifier>(deviceId, deviceInstanceId, objectNumber,
                                                                               OCAModel::propertyChangedEventID());
}

void TVALDeviceInstanceEventProxy::subscribeInstanceActivation()
{
    // The identifier names no device, so activations of every device arrive here; handleEvent
    // keeps only those whose device id equals this proxy's.
    subscribe(std::make_shared<Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier>());
}

void TVALDeviceInstanceEventProxy::subscribeDeviceUpdate()
{
    subscribe(std::make_shared<Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier>(deviceId));
}

void TVALDeviceInstanceEventProxy::subscribeObject(OCAModel::OcaONo objectNumber)
{
    {
        std::lock_guard guard(mutex);
        // A repeated number leaves the set unchanged, but the manager is still asked again.
        objectNumbers.insert(objectNumber);
    }
    subscribe(objectEvent(objectNumber));
}

void TVALDeviceInstanceEventProxy::subscribeProperty(std::weak_ptr<ITovaOcaProperty> property)
{
    const auto locked = property.lock();
    if (!locked) return;
    // Read before the mutex is taken, since it locks the binding's object; an empty result is
    // stored too, so unsubscribeProperty still finds the entry.
    const auto objectNumber = objectNumberOf(locked);
    {
        std::lock_guard guard(mutex);
        properties.push_back({property, objectNumber});
    }
    if (objectNumber) subscribe(objectEvent(*objectNumber));
}

bool TVALDeviceInstanceEventProxy::stillNeeded(OCAModel::OcaONo objectNumber) const
{
    // An object subscription keeps the object needed whatever happens to the bindings.
    if (objectNumbers.count(objectNumber) != 0) return true;
    return std::any_of(properties.begin(), properties.end(), [&](const Subscribed& entry) {
        // Entries whose binding has died stay in the list but no longer count.
        return entry.objectNumber == objectNumber && !entry.property.expired();
    });
}

void TVALDeviceInstanceEventProxy::unsubscribeProperty(std::weak_ptr<ITovaOcaProperty> property)
{
    const auto locked = property.lock();
    if (!locked) return;
    const auto objectNumber = objectNumberOf(locked);
    {
        std::lock_guard guard(mutex);
        // Compares live pointers, so an entry whose binding has expired never matches; only the
        // first match is erased, so a binding subscribed twice needs two calls.
        const auto it = std::find_if(properties.begin(), properties.end(),
                                     [&](const Subscribed& entry) { return entry.property.lock() == locked; });
        if (it != properties.end()) properties.erase(it);
        // The manager keeps one entry per handler and object: removing it silences every other
        // interest of this proxy in the object.
        if (!objectNumber || stillNeeded(*objectNumber)) return;
    }
    if (const auto manager = subscriptions.lock()) manager->unsubscribe(objectEvent(*objectNumber), weak_from_this());
}

void TVALDeviceInstanceEventProxy::handleEvent(std::weak_ptr<Common::IEvent> event)
{
    const auto received = event.lock();
    const auto owner = handler.lock();
    // An event whose payload or handler has already expired is dropped without notice.
    if (!received || !owner) return;

    if (const auto* instanceEvent = dynamic_cast<const Common::IDeviceInstanceEvent*>(received.get())) {
        const auto data =
            std::dynamic_pointer_cast<OCAModel::OcaPropertyChangedEventData>(instanceEvent->getEventData().lock());
        // Instance events that do not carry property-changed data are ignored.
        if (!data) return;
        std::vector<std::weak_ptr<ITovaOcaProperty>> matching;
        bool objectSubscribed = false;
        {
            std::lock_guard guard(mutex);
            for (const auto& entry : properties) {
                // Matches use the numbers stored at subscription. They are copied out so the
                // handler runs without the mutex, which is not recursive and is taken again if the
                // handler subscribes through this proxy.
                if (entry.objectNumber == data->EmitterONo) matching.push_back(entry.property);
            }
            objectSubscribed = objectNumbers.count(data->EmitterONo) != 0;
        }
        // Every binding on the object hears the change, in subscription order, while it and its
        // object still exist.
        for (const auto& weak : matching) {
            const auto binding = weak.lock();
            // Checked again against the live object: a binding that expired after the copy gives
            // no number and is skipped.
            if (objectNumberOf(binding) == data->EmitterONo) owner->onPropertyChanged(binding, data);
        }
        // The object subscriber hears each event once, after all matching bindings.
        if (objectSubscribed) owner->onObjectEvent(data->EmitterONo, data);
    } else if (dynamic_cast<const Common::IDeviceManagerDeviceUpdateEvent*>(received.get())) {
        owner->onDeviceUpdated();
    } else if (const auto* activation =
                   dynamic_cast<const Common::IDeviceManagerDeviceInstanceActivationEvent*>(received.get())) {
        // Activations of other devices are ignored.
        if (activation->getDeviceId() == deviceId) owner->onDeviceInstanceActivated();
    }
}

}  // namespace TVAL
