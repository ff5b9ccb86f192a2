#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "IOcaEventHandler.h"
#include "ISubscriptionManager.h"
#include "KorvoIDGenerator.h"
#include "OcaEvent.h"

namespace DeviceLayer {
class IDeviceManager;
}

namespace Common {

// Fans device-manager events and events of single AES70 objects out to weakly held handlers. Object
// events are requested from the device's own subscription manager once per (device, instance, event).
// Lock order: a device's lock, then this manager's mutex; the mutex is never held while events are
// delivered or while a device is called.
class KorvoSubscriptionManager : public ISubscriptionManager {
public:
    // The device layer is created after this manager, so it is reached through a provider.
    using DeviceManagerProvider = std::function<DeviceLayer::IDeviceManager*()>;

    // Receives a device's notifications for one subscription and hands them to the manager.
    class DeviceInstanceEventProxy : public OCAModel::IOcaEventHandler {
    public:
        DeviceInstanceEventProxy(KorvoSubscriptionManager* manager, const Identifier& deviceId,
                                 const Identifier& instanceId, const OCAModel::OcaEvent& event);

        OCAModel::OcaONo GetObjectNumber() override;
        OCAModel::OcaStatus GetLockable(bool& lockable) override;
        OCAModel::OcaStatus Lock() override;
        OCAModel::OcaStatus Unlock() override;
        OCAModel::OcaStatus GetRole(std::string& role) override;
        OCAModel::OcaStatus GetLabel(std::string& label) override;
        OCAModel::OcaStatus SetLabel(std::string label) override;
        OCAModel::OcaStatus GetOwner(OCAModel::OcaONo& owner) override;
        void OnEvent(OCAModel::OcaBlob context, std::weak_ptr<OCAModel::OcaEventData> eventData) override;

        const Identifier& getDeviceId() const { return deviceId; }
        const Identifier& getInstanceId() const { return instanceId; }
        const OCAModel::OcaEvent& getEvent() const { return event; }

    private:
        KorvoSubscriptionManager* manager;  // owns this proxy through its subscription map
        Identifier deviceId;
        Identifier instanceId;
        OCAModel::OcaEvent event;
    };

    explicit KorvoSubscriptionManager(DeviceManagerProvider deviceManager);

    void clear() override;
    void subscribe(std::shared_ptr<ISubscriptionIdentifier> identifier, std::weak_ptr<IEventHandler> handler) override;
    void unsubscribe(std::shared_ptr<ISubscriptionIdentifier> identifier, std::weak_ptr<IEventHandler> handler) override;
    void notify(std::shared_ptr<ISubscriptionIdentifier> identifier, std::shared_ptr<IEvent> event) override;

private:
    using HandlerList = std::vector<std::weak_ptr<IEventHandler>>;
    // device, instance, emitter, definition level, event index
    using InstanceKey = std::tuple<Identifier, Identifier, OCAModel::OcaONo, std::uint16_t, std::uint16_t>;
    struct InstanceEntry {
        std::shared_ptr<DeviceInstanceEventProxy> proxy;
        HandlerList handlers;
    };
    class DeviceSubscriptionManagerAccess;

    static InstanceKey instanceKeyOf(const ISubscriptionIdentifier& identifier);

    void subscribeInstanceEvent(const ISubscriptionIdentifier& identifier, const std::weak_ptr<IEventHandler>& handler);
    void unsubscribeInstanceEvent(const ISubscriptionIdentifier& identifier, const std::weak_ptr<IEventHandler>& handler);
    // Delivery to the handlers subscribed when the event arrives, then the clean-up it calls for.
    void notifyInstanceEvent(const ISubscriptionIdentifier& identifier, const std::shared_ptr<IEvent>& event);
    void notifyDeviceManagerEvent(const ISubscriptionIdentifier& identifier, const std::shared_ptr<IEvent>& event);

    // Mutex held by the callers of the helpers below.
    // The list a device-manager identifier names (created when `create`), or null.
    HandlerList* deviceManagerList(const ISubscriptionIdentifier& identifier, bool create);
    // Drops the handlers `drop` selects from the list a device-manager identifier names; a device's
    // update list that is left empty goes with them.
    template <typename Drop>
    void pruneDeviceManagerList(const ISubscriptionIdentifier& identifier, Drop drop);
    // Drops the handlers that have expired; the subscription's proxy when none is left.
    std::shared_ptr<DeviceInstanceEventProxy> pruneInstanceSubscription(const InstanceKey& key);
    // Forgets the object subscriptions a device-manager event ends: every one of a lost device (and
    // its update list), those of an instance that another has replaced. The device is not called.
    void forgetSubscriptionsEndedBy(const ISubscriptionIdentifier& identifier, const IEvent& event);

    void removeDeviceSubscription(const std::shared_ptr<DeviceInstanceEventProxy>& proxy);

    DeviceManagerProvider deviceManager;

    std::mutex mutex;
    std::map<InstanceKey, InstanceEntry> instanceSubscriptions;   // guarded by mutex
    HandlerList discoveryHandlers;                                 // guarded by mutex
    HandlerList activationHandlers;                                // guarded by mutex
    std::map<Identifier, HandlerList> updateSubscriptions;        // guarded by mutex
};

}  // namespace Common
