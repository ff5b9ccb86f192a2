#include "KorvoSubscriptionManager.h"

#include <algorithm>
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
    return !a.owner_before(b) && !b.owner_before(a);
}

bool appendUnlessPresent(std::vector<std::weak_ptr<IEventHandler>>& list, const std::weak_ptr<IEventHandler>& handler)
{
    if (std::any_of(list.begin(), list.end(), [&](const auto& h) { return sameHandler(h, handler); })) return false;
    list.push_back(handler);
    return true;
}

void removeHandler(std::vector<std::weak_ptr<IEventHandler>>& list, const std::weak_ptr<IEventHandler>& handler)
{
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& h) { return sameHandler(h, handler); }),
               list.end());
}

bool expired(const std::weak_ptr<IEventHandler>& handler)
{
    return handler.expired();
}

// Expired handlers go at every subscription too: owners that are rebuilt subscribe again to objects
// that may never change, and a purge at delivery alone would let their lists grow without end.
void addHandler(std::vector<std::weak_ptr<IEventHandler>>& list, const std::weak_ptr<IEventHandler>& handler)
{
    list.erase(std::remove_if(list.begin(), list.end(), expired), list.end());
    appendUnlessPresent(list, handler);
}

[[noreturn]] void unknownKind()
{
    throw std::runtime_error("Missed new subscription id handler?");
}

// True for an event of one AES70 object, false for one of the device manager's own.
bool namesObjectEvent(const ISubscriptionIdentifier& identifier)
{
    switch (identifier.kind()) {
    case ISubscriptionIdentifier::DeviceInstanceEventKind: return true;
    case ISubscriptionIdentifier::DeviceManagerEventKind: return false;
    default: unknownKind();
    }
}

// Called without the manager's mutex: handlers may subscribe and unsubscribe from inside. One
// failing handler does not keep the event from the others.
void deliver(const std::vector<std::weak_ptr<IEventHandler>>& handlers, const std::shared_ptr<IEvent>& event)
{
    for (const auto& weak : handlers) {
        if (auto handler = weak.lock()) {
            try {
                handler->handleEvent(event);
            } catch (const std::exception& e) {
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
        instance = device->getInstanceById(instanceId).instance;
        if (!instance) throw IDevice::DeviceInstanceNotFoundException();
        manager = std::dynamic_pointer_cast<OCAModel::IOcaSubscriptionManager>(
            instance->GetOcaObject(OCAModel::subscriptionManagerIdentification()).lock());
        if (!manager) throw OCAModel::IOcaDevice::ObjectNotFoundException();
    }

    OCAModel::IOcaSubscriptionManager& get() { return *manager; }

private:
    std::shared_ptr<IDevice> device;
    std::unique_lock<std::recursive_mutex> lock;
    std::shared_ptr<IDeviceInstance> instance;
    std::shared_ptr<OCAModel::IOcaSubscriptionManager> manager;
};

KorvoSubscriptionManager::DeviceInstanceEventProxy::DeviceInstanceEventProxy(KorvoSubscriptionManager* manager,
                                                                             const Identifier& deviceId,
                                                                             const Identifier& instanceId,
                                                                             const OCAModel::OcaEvent& event)
    : OCAModel::IOcaEventHandler({1, 2, 8}, 1), manager(manager), deviceId(deviceId), instanceId(instanceId), event(event)
{
}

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
    if (!data) return;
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
    std::lock_guard guard(mutex);
    discoveryHandlers.clear();
    activationHandlers.clear();
    updateSubscriptions.clear();
    instanceSubscriptions.clear();
}

KorvoSubscriptionManager::InstanceKey KorvoSubscriptionManager::instanceKeyOf(const ISubscriptionIdentifier& identifier)
{
    const auto& id = dynamic_cast<const DeviceInstanceEventSubscriptionIdentifier&>(identifier);
    return {id.getDeviceId(), id.getInstanceId(), id.getEmitterONo(), id.getEventID().DefLevel,
            id.getEventID().EventIndex};
}

KorvoSubscriptionManager::HandlerList* KorvoSubscriptionManager::deviceManagerList(const ISubscriptionIdentifier& identifier,
                                                                                   bool create)
{
    const auto& managerIdentifier = dynamic_cast<const DeviceManagerEventSubscriptionIdentifier&>(identifier);
    switch (managerIdentifier.eventKind()) {
    case DeviceManagerEventSubscriptionIdentifier::DeviceDiscoveryEventKind: return &discoveryHandlers;
    case DeviceManagerEventSubscriptionIdentifier::DeviceInstanceActivationEventKind: return &activationHandlers;
    case DeviceManagerEventSubscriptionIdentifier::DeviceUpdateEventKind: {
        const auto& deviceId =
            dynamic_cast<const DeviceManagerDeviceUpdateEventSubscriptionIdentifier&>(identifier).getDeviceId();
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
    std::erase_if(*list, drop);
    if (!list->empty()) return;
    if (const auto* update = dynamic_cast<const DeviceManagerDeviceUpdateEventSubscriptionIdentifier*>(&identifier))
        updateSubscriptions.erase(update->getDeviceId());
}

void KorvoSubscriptionManager::subscribe(std::shared_ptr<ISubscriptionIdentifier> identifier,
                                         std::weak_ptr<IEventHandler> handler)
{
    if (handler.expired()) return;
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
    if (dynamic_cast<const DeviceObjectEventsSubscriptionIdentifier*>(&identifier))
        throw std::invalid_argument("A subscription names one event.");
    const auto& id = dynamic_cast<const DeviceInstanceEventSubscriptionIdentifier&>(identifier);
    auto* devices = deviceManager();
    if (!devices) throw DeviceLayer::IDeviceManager::DeviceNotFoundException();
    // Device, instance and their subscription manager are all resolved before anything is created.
    DeviceSubscriptionManagerAccess access(*devices, id.getDeviceId(), id.getInstanceId());

    const OCAModel::OcaEvent event(id.getEmitterONo(), id.getEventID());
    const InstanceKey key = instanceKeyOf(identifier);
    std::shared_ptr<DeviceInstanceEventProxy> created;
    {
        std::lock_guard guard(mutex);
        if (auto it = instanceSubscriptions.find(key); it != instanceSubscriptions.end()) {
            addHandler(it->second.handlers, handler);
            return;
        }
        created = std::make_shared<DeviceInstanceEventProxy>(this, id.getDeviceId(), id.getInstanceId(), event);
        instanceSubscriptions.emplace(key, InstanceEntry{created, {handler}});
    }
    // The status is not examined: a device that refuses leaves a silent subscription.
    access.get().AddSubscription(event, created, {});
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
    const bool everyEvent = dynamic_cast<const DeviceObjectEventsSubscriptionIdentifier*>(&identifier) != nullptr;
    const InstanceKey key = instanceKeyOf(identifier);
    std::vector<std::shared_ptr<DeviceInstanceEventProxy>> emptied;
    {
        std::lock_guard guard(mutex);
        auto it = everyEvent ? instanceSubscriptions.lower_bound(
                                   InstanceKey{id.getDeviceId(), id.getInstanceId(), id.getEmitterONo(), 0, 0})
                             : instanceSubscriptions.find(key);
        while (it != instanceSubscriptions.end()) {
            const auto& [device, instance, emitter, defLevel, eventIndex] = it->first;
            if (device != id.getDeviceId() || instance != id.getInstanceId() || emitter != id.getEmitterONo()) break;
            removeHandler(it->second.handlers, handler);
            if (it->second.handlers.empty()) {
                emptied.push_back(std::move(it->second.proxy));
                it = instanceSubscriptions.erase(it);
            } else {
                ++it;
            }
            if (!everyEvent) break;
        }
    }
    for (const auto& proxy : emptied) removeDeviceSubscription(proxy);
}

void KorvoSubscriptionManager::removeDeviceSubscription(const std::shared_ptr<DeviceInstanceEventProxy>& proxy)
{
    try {
        auto* devices = deviceManager();
        if (!devices) return;
        DeviceSubscriptionManagerAccess access(*devices, proxy->getDeviceId(), proxy->getInstanceId());
        access.get().RemoveSubscription(proxy->getEvent(), proxy);
    } catch (const std::exception& e) {
        // The device or its instance is gone, and with it the subscription.
        KORVO_LOG(Debug) << "Device subscription not removed: " << e.what();
    }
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
    const InstanceKey key = instanceKeyOf(identifier);
    HandlerList handlers;
    {
        std::lock_guard guard(mutex);
        if (auto it = instanceSubscriptions.find(key); it != instanceSubscriptions.end()) handlers = it->second.handlers;
    }
    deliver(handlers, event);

    std::shared_ptr<DeviceInstanceEventProxy> emptied;
    {
        std::lock_guard guard(mutex);
        emptied = pruneInstanceSubscription(key);
    }
    if (emptied) removeDeviceSubscription(emptied);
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

    std::lock_guard guard(mutex);
    pruneDeviceManagerList(identifier, expired);
    forgetSubscriptionsEndedBy(identifier, *event);
}

std::shared_ptr<KorvoSubscriptionManager::DeviceInstanceEventProxy> KorvoSubscriptionManager::pruneInstanceSubscription(
    const InstanceKey& key)
{
    const auto it = instanceSubscriptions.find(key);
    if (it == instanceSubscriptions.end()) return nullptr;
    std::erase_if(it->second.handlers, expired);
    if (!it->second.handlers.empty()) return nullptr;
    auto emptied = std::move(it->second.proxy);
    instanceSubscriptions.erase(it);
    return emptied;
}

void KorvoSubscriptionManager::forgetSubscriptionsEndedBy(const ISubscriptionIdentifier& identifier, const IEvent& event)
{
    const auto kind = dynamic_cast<const DeviceManagerEventSubscriptionIdentifier&>(identifier).eventKind();
    if (kind == DeviceManagerEventSubscriptionIdentifier::DeviceDiscoveryEventKind) {
        const auto* discovery = dynamic_cast<const IDeviceManagerDeviceDiscoveryEvent*>(&event);
        if (discovery == nullptr || discovery->isFound() != 0) return;
        // The device is gone and its subscriptions with it; nothing to tell the device.
        const Identifier deviceId = discovery->getDeviceId();
        std::erase_if(instanceSubscriptions,
                      [&](const auto& entry) { return entry.second.proxy->getDeviceId() == deviceId; });
        updateSubscriptions.erase(deviceId);
    } else if (kind == DeviceManagerEventSubscriptionIdentifier::DeviceInstanceActivationEventKind) {
        const auto* activation = dynamic_cast<const IDeviceManagerDeviceInstanceActivationEvent*>(&event);
        if (activation == nullptr) return;
        // The replaced instance no longer reports; its subscriptions end here.
        const Identifier deviceId = activation->getDeviceId();
        const Identifier previous = activation->getPreviousInstanceId();
        std::erase_if(instanceSubscriptions, [&](const auto& entry) {
            return entry.second.proxy->getDeviceId() == deviceId && entry.second.proxy->getInstanceId() == previous;
        });
    }
}

}  // namespace Common
