/*
 * Routes events to handlers registered by subscription identifier. Device-manager events
 * (discovery, instance activation and per-device updates) have handler lists keyed by kind and
 * device. AES70 object events are kept per device instance, keyed by emitter and event ID, and are
 * backed by one proxy per instance that subscribes on the device's own OCA subscription manager
 * and turns its callbacks into notify calls. Handlers are held weakly, added once and purged when
 * expired; delivery copies a list under the mutex and calls the handlers without it. Losing a
 * device and activating an instance also erase the subscriptions they make obsolete.
 */
#include "KorvoSubscriptionManager.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "DeviceInstanceEvent.h"
#include "DeviceInstanceEventSubscriptionIdentifier.h"
#include "DeviceObjectEventsSubscriptionIdentifier.h"
#include "DeviceManagerDeviceUpdateEventSubscriptionIdentifier.h"
#include "DeviceManagerEventSubscriptionIdentifier.h"
#include "IDeviceManager.h"
#include "IDeviceManagerDeviceDiscoveryEvent.h"
#include "IDeviceManagerDeviceInstanceActivationEvent.h"
#include "IOcaSubscriptionManager.h"
#include "Logger.h"
#include "OcaKnownObjects.h"

namespace Common {
namespace {

bool sameHandler(const std::weak_ptr<IEventHandler>& a, const std::weak_ptr<IEventHandler>& b)
{
    // Two weak pointers match when they share an owner, so matching still works after both have
    // expired.
    return !a.owner_before(b) && !b.owner_before(a);
}

bool expired(const std::weak_ptr<IEventHandler>& handler)
{
    return handler.expired();
}

template <typename List, typename Drop>
void dropHandlers(List& list, Drop drop)
{
    list.erase(std::remove_if(list.begin(), list.end(), drop), list.end());
}

// Expired handlers go at every subscription too: owners that are rebuilt subscribe again to objects
// that may never change, and a purge at delivery alone would let their lists grow without end.
template <typename List>
void addHandler(List& list, const std::weak_ptr<IEventHandler>& handler)
{
    dropHandlers(list, expired);
    // A handler already present is not added again, so repeated subscribe calls need only one
    // unsubscribe.
    if (std::none_of(list.begin(), list.end(), [&](const auto& h) { return sameHandler(h, handler); }))
        list.push_back(handler);
}

[[noreturn]] void unknownKind()
{
    throw std::runtime_error("Missed new subscription id handler?");
}

// True for an event of one AES70 object, false for one of the device manager's own.
bool namesObjectEvent(const ISubscriptionIdentifier& identifier)
{
    // Any other kind throws, so a new identifier kind fails loudly instead of being routed the
    // wrong way.
    switch (identifier.kind()) {
    case ISubscriptionIdentifier::DeviceInstanceEventKind: return true;
    case ISubscriptionIdentifier::DeviceManagerEventKind: return false;
    default: unknownKind();
    }
}

// Called without the manager's mutex: handlers may subscribe and unsubscribe from inside. One
// failing handler does not keep the event from the others.
template <typename List>
void deliver(const List& handlers, const std::shared_ptr<IEvent>& event)
{
    for (const auto& weak : handlers) {
        // Expired handlers are skipped here; callers purge them afterwards.
        if (auto handler = weak.lock()) {
            try {
                handler->handleEvent(event);
            } catch (const std::exception& e) {
                // Only std::exception subclasses are caught; anything else leaves deliver and the
                // remaining handlers miss the event.
                KORVO_LOG(Error) << "Event handler failed on '" << event->getName() << "': " << e.what();
            }
        }
    }
}

}  // namespace

// The device's own OCA subscription manager, found under the device's lock, which stays held for
// the lifetime of this object so that calls on the instance's objects are serialised with the rest.
class KorvoSubscriptionManager::DeviceSubscriptionManagerAccess {
public:
    // Throws the device layer's not-found exceptions, or ObjectNotFoundException for a missing
    // subscription manager object.
    DeviceSubscriptionManagerAccess(DeviceLayer::IDeviceManager& devices, const Identifier& deviceId,
                                    const Identifier& instanceId)
        : device(devices.getDevice(deviceId)), lock(*device->getLock())
    {
        // By this point the device lock is held, so the instance lookup and the later subscription
        // calls are serialised with other device work.
        instance = device->getInstanceById(instanceId).instance;
        if (!instance) throw IDevice::DeviceInstanceNotFoundException();
        manager = std::dynamic_pointer_cast<OCAModel::IOcaSubscriptionManager>(
            instance->GetOcaObject(OCAModel::subscriptionManagerIdentification()).lock());
        if (!manager) throw OCAModel::IOcaDevice::ObjectNotFoundException();
    }

    OCAModel::IOcaSubscriptionManager& get() { return *manager; }

private:
    // Must be declared before lock, because the lock's initialiser dereferences it.
    std::shared_ptr<IDevice> device;
    // Released when the access object is destroyed, after every call made through get().
    std::unique_lock<std::recursive_mutex> lock;
    std::shared_ptr<IDeviceInstance> instance;
    std::shared_ptr<OCAModel::IOcaSubscriptionManager> manager;
};

KorvoSubscriptionManager::DeviceInstanceEventProxy::DeviceInstanceEventProxy(KorvoSubscriptionManager* manager,
                                                                             const Identifier& deviceId,
                                                                             const Identifier& instanceId)
    : OCAModel::IOcaEventHandler({1, 2, 8}, 1), manager(manager), deviceId(deviceId), instanceId(instanceId)
{
}

// The proxy is only an event sink: the object methods give a fixed role and label or answer
// NotImplemented.
OCAModel::OcaONo KorvoSubscriptionManager::DeviceInstanceEventProxy::GetObjectNumber()
{
    return 0;
}

OCAModel::OcaStatus KorvoSubscriptionManager::DeviceInstanceEventProxy::GetLockable(bool&)
{
    return OCAModel::OcaStatusCode::NotImplemented;
}

OCAModel::OcaStatus KorvoSubscriptionManager::DeviceInstanceEventProxy::Lock()
{
    return OCAModel::OcaStatusCode::NotImplemented;
}

OCAModel::OcaStatus KorvoSubscriptionManager::DeviceInstanceEventProxy::Unlock()
{
    return OCAModel::OcaStatusCode::NotImplemented;
}

OCAModel::OcaStatus KorvoSubscriptionManager::DeviceInstanceEventProxy::GetRole(std::string& role)
{
    role = "Korvo.DeviceInstanceEventProxy";
    return OCAModel::OcaStatusCode::OK;
}

OCAModel::OcaStatus KorvoSubscriptionManager::DeviceInstanceEventProxy::GetLabel(std::string& label)
{
    label = "Korvo device event proxy";
    return OCAModel::OcaStatusCode::OK;
}

OCAModel::OcaStatus KorvoSubscriptionManager::DeviceInstanceEventProxy::SetLabel(std::string)
{
    return OCAModel::OcaStatusCode::NotImplemented;
}

OCAModel::OcaStatus KorvoSubscriptionManager::DeviceInstanceEventProxy::GetOwner(OCAModel::OcaONo&)
{
    return OCAModel::OcaStatusCode::NotImplemented;
}

void KorvoSubscriptionManager::DeviceInstanceEventProxy::OnEvent(OCAModel::OcaBlob,
                                                                 std::weak_ptr<OCAModel::OcaEventData> eventData)
{
    auto data = eventData.lock();
    // If the event data is already gone, nothing is delivered.
    if (!data) return;
    // The identifier rebuilt from the emitter and event ID yields the same key as the
    // subscription, so notify finds that handler list.
    auto identifier = std::make_shared<DeviceInstanceEventSubscriptionIdentifier>(deviceId, instanceId,
                                                                                  data->EmitterONo, data->EventID);
    manager->notify(identifier, std::make_shared<DeviceInstanceEvent>(deviceId, instanceId, std::move(data)));
}

KorvoSubscriptionManager::KorvoSubscriptionManager(DeviceManagerProvider deviceManager)
    : deviceManager(std::move(deviceManager))
{
}

void KorvoSubscriptionManager::clear()
{
    // No device is told; in a recall the device manager is shut down right after.
    std::lock_guard guard(mutex);
    discoveryHandlers.clear();
    activationHandlers.clear();
    updateSubscriptions.clear();
    instanceSubscriptions.clear();
}

KorvoSubscriptionManager::EventKey KorvoSubscriptionManager::eventKeyOf(OCAModel::OcaONo emitter,
                                                                       const OCAModel::OcaEventID& eventID)
{
    // Emitter in bits 32 to 63, definition level in 16 to 31 and event index in 0 to 15; emitter
    // 0x1001, level 3 and index 1 give 0x0000100100030001. eventOf splits the key back apart.
    return (EventKey{emitter} << 32) | (EventKey{eventID.DefLevel} << 16) | EventKey{eventID.EventIndex};
}

OCAModel::OcaEvent KorvoSubscriptionManager::eventOf(EventKey key)
{
    return OCAModel::OcaEvent(static_cast<OCAModel::OcaONo>(key >> 32),
                              OCAModel::OcaEventID{static_cast<std::uint16_t>(key >> 16), static_cast<std::uint16_t>(key)});
}

KorvoSubscriptionManager::HandlerList* KorvoSubscriptionManager::deviceManagerList(const ISubscriptionIdentifier& identifier,
                                                                                   bool create)
{
    // A reference dynamic_cast throws std::bad_cast when the identifier is of another type.
    const auto& managerIdentifier = dynamic_cast<const DeviceManagerEventSubscriptionIdentifier&>(identifier);
    switch (managerIdentifier.eventKind()) {
    case DeviceManagerEventSubscriptionIdentifier::DeviceDiscoveryEventKind: return &discoveryHandlers;
    case DeviceManagerEventSubscriptionIdentifier::DeviceInstanceActivationEventKind: return &activationHandlers;
    case DeviceManagerEventSubscriptionIdentifier::DeviceUpdateEventKind: {
        const auto& deviceId =
            dynamic_cast<const DeviceManagerDeviceUpdateEventSubscriptionIdentifier&>(identifier).getDeviceId();
        // Only subscribing creates a per-device list; delivery and removal get null for a device
        // that has none.
        if (create) return &updateSubscriptions[deviceId];
        const auto it = updateSubscriptions.find(deviceId);
        return it == updateSubscriptions.end() ? nullptr : &it->second;
    }
    default: unknownKind();
    }
}

template <typename Drop>
void KorvoSubscriptionManager::pruneDeviceManagerList(const ISubscriptionIdentifier& identifier, Drop drop)
{
    auto* list = deviceManagerList(identifier, false);
    if (list == nullptr) return;
    dropHandlers(*list, drop);
    if (!list->empty()) return;
    // An emptied per-device update list is erased so the map does not keep one entry for every
    // device ever subscribed; the two shared lists stay.
    if (const auto* update = dynamic_cast<const DeviceManagerDeviceUpdateEventSubscriptionIdentifier*>(&identifier))
        updateSubscriptions.erase(update->getDeviceId());
}

void KorvoSubscriptionManager::subscribe(std::shared_ptr<ISubscriptionIdentifier> identifier,
                                         std::weak_ptr<IEventHandler> handler)
{
    // An expired handler would be purged at once, so it is ignored.
    if (handler.expired()) return;
    // Object events are handled before this mutex is taken, because resolving the device takes the
    // device's lock first.
    if (namesObjectEvent(*identifier)) {
        subscribeInstanceEvent(*identifier, handler);
        return;
    }
    std::lock_guard guard(mutex);
    addHandler(*deviceManagerList(*identifier, true), handler);
}

void KorvoSubscriptionManager::subscribeInstanceEvent(const ISubscriptionIdentifier& identifier,
                                                      const std::weak_ptr<IEventHandler>& handler)
{
    // A whole-object identifier is accepted only by unsubscribe, where it removes every event of
    // one emitter.
    if (dynamic_cast<const DeviceObjectEventsSubscriptionIdentifier*>(&identifier))
        throw std::invalid_argument("A subscription names one event.");
    const auto& id = dynamic_cast<const DeviceInstanceEventSubscriptionIdentifier&>(identifier);
    auto* devices = deviceManager();
    // No device layer is reported as a missing device.
    if (!devices) throw DeviceLayer::IDeviceManager::DeviceNotFoundException();
    // Device, instance and their subscription manager are all resolved before anything is created.
    DeviceSubscriptionManagerAccess access(*devices, id.getDeviceId(), id.getInstanceId());

    const EventKey key = eventKeyOf(id.getEmitterONo(), id.getEventID());
    std::shared_ptr<DeviceInstanceEventProxy> proxy;
    {
        std::lock_guard guard(mutex);
        // The first subscription of an instance creates its entry and its proxy; one proxy serves
        // every event of that instance.
        auto& entry = instanceSubscriptions[InstanceKey{id.getDeviceId(), id.getInstanceId()}];
        if (!entry.proxy)
            entry.proxy = std::make_shared<DeviceInstanceEventProxy>(this, id.getDeviceId(), id.getInstanceId());
        const auto [it, added] = entry.events.try_emplace(key);
        addHandler(it->second, handler);
        // Only the first handler of an event subscribes on the device; later handlers just join
        // the list.
        if (!added) return;
        // The proxy is copied so AddSubscription runs after this mutex is released, still under
        // the device lock held by access.
        proxy = entry.proxy;
    }
    // The status is not examined: a device that refuses leaves a silent subscription.
    access.get().AddSubscription(eventOf(key), proxy, {});
}

void KorvoSubscriptionManager::unsubscribe(std::shared_ptr<ISubscriptionIdentifier> identifier,
                                           std::weak_ptr<IEventHandler> handler)
{
    if (handler.expired()) return;
    if (namesObjectEvent(*identifier)) {
        unsubscribeInstanceEvent(*identifier, handler);
        return;
    }
    std::lock_guard guard(mutex);
    pruneDeviceManagerList(*identifier, [&](const auto& h) { return sameHandler(h, handler); });
}

void KorvoSubscriptionManager::unsubscribeInstanceEvent(const ISubscriptionIdentifier& identifier,
                                                        const std::weak_ptr<IEventHandler>& handler)
{
    const auto& id = dynamic_cast<const DeviceInstanceEventSubscriptionIdentifier&>(identifier);
    // Left empty for a whole-object identifier, which means every event of that emitter.
    std::optional<EventKey> event;
    if (dynamic_cast<const DeviceObjectEventsSubscriptionIdentifier*>(&identifier) == nullptr)
        event = eventKeyOf(id.getEmitterONo(), id.getEventID());
    pruneInstanceEvents({id.getDeviceId(), id.getInstanceId()}, id.getEmitterONo(), event,
                        [&](const auto& h) { return sameHandler(h, handler); });
}

template <typename Drop>
void KorvoSubscriptionManager::pruneInstanceEvents(const InstanceKey& instance, OCAModel::OcaONo emitter,
                                                   std::optional<EventKey> event, Drop drop)
{
    // The device is resolved before the mutex, keeping the order used by subscribe: device lock
    // first, then this mutex.
    std::optional<DeviceSubscriptionManagerAccess> access;
    try {
        // Without a device manager, access stays empty and only the tables change.
        if (auto* devices = deviceManager()) access.emplace(*devices, instance.first, instance.second);
    } catch (const std::exception& e) {
        // The device or its instance is gone, and with it its subscriptions: only the tables change.
        KORVO_LOG(Debug) << "Device subscriptions not removed: " << e.what();
    }

    std::vector<EventKey> emptied;
    std::shared_ptr<DeviceInstanceEventProxy> proxy;
    {
        std::lock_guard guard(mutex);
        const auto entry = instanceSubscriptions.find(instance);
        if (entry == instanceSubscriptions.end()) return;
        auto& events = entry->second.events;
        // Returns the next iterator whether or not it erases, so the loop below can erase while it
        // walks; emptied keys are collected for removal on the device.
        const auto prune = [&](auto it) {
            dropHandlers(it->second, drop);
            if (!it->second.empty()) return std::next(it);
            emptied.push_back(it->first);
            return events.erase(it);
        };
        if (event) {
            if (const auto it = events.find(*event); it != events.end()) prune(it);
        } else {
            for (auto it = events.begin(); it != events.end();)
                it = (it->first >> 32) == emitter ? prune(it) : std::next(it);
        }
        // Copied so the proxy outlives the erasure of its entry and RemoveSubscription can still
        // name it.
        proxy = entry->second.proxy;
        if (events.empty()) instanceSubscriptions.erase(entry);
    }
    if (!access) return;
    // Device calls run without this mutex but under the device lock that access still holds.
    for (const auto key : emptied) access->get().RemoveSubscription(eventOf(key), proxy);
}

void KorvoSubscriptionManager::notify(std::shared_ptr<ISubscriptionIdentifier> identifier, std::shared_ptr<IEvent> event)
{
    if (namesObjectEvent(*identifier)) {
        notifyInstanceEvent(*identifier, event);
    } else {
        notifyDeviceManagerEvent(*identifier, event);
    }
}

void KorvoSubscriptionManager::notifyInstanceEvent(const ISubscriptionIdentifier& identifier,
                                                   const std::shared_ptr<IEvent>& event)
{
    const auto& id = dynamic_cast<const DeviceInstanceEventSubscriptionIdentifier&>(identifier);
    const InstanceKey instance{id.getDeviceId(), id.getInstanceId()};
    const EventKey key = eventKeyOf(id.getEmitterONo(), id.getEventID());
    HandlerList handlers;
    {
        std::lock_guard guard(mutex);
        if (const auto entry = instanceSubscriptions.find(instance); entry != instanceSubscriptions.end()) {
            // Copied so handlers run without the mutex and may subscribe or unsubscribe.
            if (const auto it = entry->second.events.find(key); it != entry->second.events.end()) handlers = it->second;
        }
    }
    deliver(handlers, event);
    // A prune happens only when the copy showed an expired handler, because pruning also takes the
    // device lock.
    if (std::any_of(handlers.begin(), handlers.end(), expired))
        pruneInstanceEvents(instance, id.getEmitterONo(), key, expired);
}

void KorvoSubscriptionManager::notifyDeviceManagerEvent(const ISubscriptionIdentifier& identifier,
                                                        const std::shared_ptr<IEvent>& event)
{
    HandlerList handlers;
    {
        std::lock_guard guard(mutex);
        if (auto* list = deviceManagerList(identifier, false)) handlers = *list;
    }
    deliver(handlers, event);

    // Purging and cleanup take the mutex again, after every handler has seen the event.
    std::lock_guard guard(mutex);
    pruneDeviceManagerList(identifier, expired);
    forgetSubscriptionsEndedBy(identifier, *event);
}

void KorvoSubscriptionManager::forgetSubscriptionsEndedBy(const ISubscriptionIdentifier& identifier, const IEvent& event)
{
    const auto kind = dynamic_cast<const DeviceManagerEventSubscriptionIdentifier&>(identifier).eventKind();
    if (kind == DeviceManagerEventSubscriptionIdentifier::DeviceDiscoveryEventKind) {
        const auto* discovery = dynamic_cast<const IDeviceManagerDeviceDiscoveryEvent*>(&event);
        // A zero isFound means the device was lost; an event of another type forgets nothing.
        if (discovery == nullptr || discovery->isFound() != 0) return;
        // The device is gone and its subscriptions with it; nothing to tell the device.
        const Identifier deviceId = discovery->getDeviceId();
        // Keys order by device first, so one device's entries are contiguous and erasing stops at
        // the next device.
        auto it = instanceSubscriptions.lower_bound(InstanceKey{deviceId, Identifier{}});
        while (it != instanceSubscriptions.end() && it->first.first == deviceId) it = instanceSubscriptions.erase(it);
        updateSubscriptions.erase(deviceId);
    } else if (kind == DeviceManagerEventSubscriptionIdentifier::DeviceInstanceActivationEventKind) {
        const auto* activation = dynamic_cast<const IDeviceManagerDeviceInstanceActivationEvent*>(&event);
        if (activation == nullptr) return;
        // The replaced instance no longer reports; its subscriptions end here.
        instanceSubscriptions.erase(InstanceKey{activation->getDeviceId(), activation->getPreviousInstanceId()});
    }
}

}  // namespace Common
