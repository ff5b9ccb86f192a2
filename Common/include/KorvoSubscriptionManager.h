#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "IOcaEventHandler.h"
#include "ISubscriptionManager.h"
#include "KorvoIDGenerator.h"
#include "OcaEvent.h"

namespace DeviceLayer {
class IDeviceManager;
}

namespace Common {

// Fans device-manager events and events of single AES70 objects out to weakly held handlers. Object
// events are requested from the device's own subscription manager once per (device, instance, event),
// all of one instance through one proxy: a fleet subscribes hundreds of thousands of objects, so an
// object event costs one small table entry here.
// Lock order: a device's lock, then this manager's mutex; the mutex is never held while events are
// delivered. The device's subscriptions are added and removed under the device's lock, together with
// the change to the tables that called for them, so that they stay in step with the tables.
class KorvoSubscriptionManager : public ISubscriptionManager {
public:
    // The device layer is created after this manager, so it is reached through a provider.
    using DeviceManagerProvider = std::function<DeviceLayer::IDeviceManager*()>;

    // Receives a device instance's notifications for every subscribed event and hands them to the manager.
    class DeviceInstanceEventProxy : public OCAModel::IOcaEventHandler {
    public:
        DeviceInstanceEventProxy(KorvoSubscriptionManager* manager, const Identifier& deviceId,
                                 const Identifier& instanceId);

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

    private:
        KorvoSubscriptionManager* manager;  // owns this proxy through its subscription map
        Identifier deviceId;
        Identifier instanceId;
    };

    explicit KorvoSubscriptionManager(DeviceManagerProvider deviceManager);

    void clear() override;
    void subscribe(std::shared_ptr<ISubscriptionIdentifier> identifier, std::weak_ptr<IEventHandler> handler) override;
    void unsubscribe(std::shared_ptr<ISubscriptionIdentifier> identifier, std::weak_ptr<IEventHandler> handler) override;
    void notify(std::shared_ptr<ISubscriptionIdentifier> identifier, std::shared_ptr<IEvent> event) override;

private:
    // Most lists hold one handler: kept inline.
    using HandlerList = boost::container::small_vector<std::weak_ptr<IEventHandler>, 1>;
    using InstanceKey = std::pair<Identifier, Identifier>;  // device, instance
    // Emitter, definition level and event index in one word.
    using EventKey = std::uint64_t;
    struct InstanceEntry {
        std::shared_ptr<DeviceInstanceEventProxy> proxy;  // subscribed with the device for every event below
        std::unordered_map<EventKey, HandlerList> events;
    };
    class DeviceSubscriptionManagerAccess;

    static EventKey eventKeyOf(OCAModel::OcaONo emitter, const OCAModel::OcaEventID& eventID);
    static OCAModel::OcaEvent eventOf(EventKey key);

    void subscribeInstanceEvent(const ISubscriptionIdentifier& identifier, const std::weak_ptr<IEventHandler>& handler);
    void unsubscribeInstanceEvent(const ISubscriptionIdentifier& identifier, const std::weak_ptr<IEventHandler>& handler);
    // Delivery to the handlers subscribed when the event arrives, then the clean-up it calls for.
    void notifyInstanceEvent(const ISubscriptionIdentifier& identifier, const std::shared_ptr<IEvent>& event);
    void notifyDeviceManagerEvent(const ISubscriptionIdentifier& identifier, const std::shared_ptr<IEvent>& event);

    // Drops the handlers `drop` selects from one event of an instance, or from every event of one of
    // its objects when no event is named. Events left without handlers are forgotten, the instance when
    // it has none left, and their device subscriptions removed under the device's lock, taken before
    // the tables change; when the device or instance is gone only the tables change. Mutex not held.
    template <typename Drop>
    void pruneInstanceEvents(const InstanceKey& instance, OCAModel::OcaONo emitter, std::optional<EventKey> event,
                             Drop drop);

    // Mutex held by the callers of the helpers below.
    // The list a device-manager identifier names (created when `create`), or null.
    HandlerList* deviceManagerList(const ISubscriptionIdentifier& identifier, bool create);
    // Drops the handlers `drop` selects from the list a device-manager identifier names; a device's
    // update list that is left empty goes with them.
    template <typename Drop>
    void pruneDeviceManagerList(const ISubscriptionIdentifier& identifier, Drop drop);
    // Forgets the object subscriptions a device-manager event ends: every one of a lost device (and
    // its update list), those of an instance that another has replaced. The device is not called.
    void forgetSubscriptionsEndedBy(const ISubscriptionIdentifier& identifier, const IEvent& event);

    DeviceManagerProvider deviceManager;

    std::mutex mutex;
    std::map<InstanceKey, InstanceEntry> instanceSubscriptions;   // guarded by mutex
    HandlerList discoveryHandlers;                                 // guarded by mutex
    HandlerList activationHandlers;                                // guarded by mutex
    std::map<Identifier, HandlerList> updateSubscriptions;        // guarded by mutex
};

}  // namespace Common
