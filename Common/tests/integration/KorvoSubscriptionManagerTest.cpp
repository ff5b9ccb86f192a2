#include "KorvoSubscriptionManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "Device.h"
#include "DeviceInstanceEventSubscriptionIdentifier.h"
#include "DeviceManagerDeviceDiscoveryEvent.h"
#include "DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier.h"
#include "DeviceManagerDeviceInstanceActivationEvent.h"
#include "DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier.h"
#include "DeviceManagerDeviceUpdateEvent.h"
#include "DeviceManagerDeviceUpdateEventSubscriptionIdentifier.h"
#include "IDeviceInstanceEvent.h"
#include "IDeviceManager.h"
#include "IOcaSubscriptionManager.h"
#include "KorvoIDGenerator.h"

using namespace Common;
using OCAModel::OcaEvent;
using OCAModel::OcaEventID;

namespace {

// The device's own subscription manager (object number 4): records what it is asked.
class FakeOcaSubscriptionManager : public OCAModel::IOcaSubscriptionManager {
public:
    FakeOcaSubscriptionManager() : IOcaSubscriptionManager({1, 3, 4}, 1) {}
    OCAModel::OcaONo GetObjectNumber() override { return 4; }
    OCAModel::OcaStatus GetLockable(bool&) override { return 8; }
    OCAModel::OcaStatus Lock() override { return 8; }
    OCAModel::OcaStatus Unlock() override { return 8; }
    OCAModel::OcaStatus GetRole(std::string& role) override
    {
        role = "SubscriptionManager";
        return 0;
    }
    OCAModel::OcaStatus AddSubscription(OcaEvent event, std::weak_ptr<OCAModel::IOcaEventHandler> subscriber,
                                        OCAModel::OcaBlob context) override
    {
        std::lock_guard guard(mutex);
        added.emplace_back(event, subscriber);
        contexts.push_back(context);
        return 0;
    }
    OCAModel::OcaStatus RemoveSubscription(OcaEvent event, std::weak_ptr<OCAModel::IOcaEventHandler> subscriber) override
    {
        std::lock_guard guard(mutex);
        removed.emplace_back(event, subscriber);
        return 0;
    }
    // Raises an event through every proxy subscribed for it, as the extension would.
    int raise(const OcaEvent& event)
    {
        std::vector<std::shared_ptr<OCAModel::IOcaEventHandler>> targets;
        {
            std::lock_guard guard(mutex);
            for (const auto& [e, weak] : added)
                if (e == event)
                    if (auto h = weak.lock()) targets.push_back(h);
        }
        auto data = std::make_shared<OCAModel::OcaEventData>(event.EmitterONo, event.EventID);
        for (auto& h : targets) h->OnEvent({}, data);
        return static_cast<int>(targets.size());
    }

    std::mutex mutex;
    std::vector<std::pair<OcaEvent, std::weak_ptr<OCAModel::IOcaEventHandler>>> added;
    std::vector<std::pair<OcaEvent, std::weak_ptr<OCAModel::IOcaEventHandler>>> removed;
    std::vector<OCAModel::OcaBlob> contexts;
};

class FakeInstance : public IDeviceInstance {
public:
    FakeInstance(std::string descriptor, std::shared_ptr<FakeOcaSubscriptionManager> manager)
        : descriptor(std::move(descriptor)), manager(std::move(manager))
    {
    }
    std::weak_ptr<OCAModel::IOcaRoot> GetOcaObject(OCAModel::OcaObjectIdentification identification) override
    {
        if (identification.ONo == 4 && manager) return manager;
        throw ObjectNotFoundException();
    }
    std::string getDescriptor() override { return descriptor; }
    void update() override {}
    bool matches(IDeviceInstance*) override { return true; }
    void notifyUnmanaged(std::int32_t) override {}
    DeviceLayer::InstanceState getState() override { return DeviceLayer::InstanceState::Online; }
    std::vector<std::uint8_t> store() override { return {}; }
    void recall(const std::vector<std::uint8_t>&) override {}

    std::string descriptor;
    std::shared_ptr<FakeOcaSubscriptionManager> manager;
};

class FakeFactory : public DeviceLayer::IDeviceInstanceFactory {
public:
    std::shared_ptr<IDeviceInstance> createInstance() override
    {
        return std::make_shared<FakeInstance>("amp-" + std::to_string(++count), withManager ? manager : nullptr);
    }
    std::string getTypeId() override { return "KA-408"; }
    std::shared_ptr<FakeOcaSubscriptionManager> manager = std::make_shared<FakeOcaSubscriptionManager>();
    bool withManager = true;
    int count = 0;
};

// Only getDevice is used by the subscription manager.
class FakeDeviceManager : public DeviceLayer::IDeviceManager {
public:
    std::shared_ptr<IDevice> createVirtualDevice(const std::string&) override { throw std::logic_error("unused"); }
    void shutdown() override {}
    std::shared_ptr<IDevice> getDevice(const Identifier& id) override
    {
        std::lock_guard guard(mutex);
        const auto it = devices.find(id);
        if (it == devices.end()) throw DeviceNotFoundException();
        return it->second;
    }
    std::weak_ptr<IDevice> findDevice(const Identifier&) override { return {}; }
    std::weak_ptr<IDevice> findManagedDevice(const Identifier&) override { return {}; }
    std::weak_ptr<IDevice> findUnmanagedDevice(const Identifier&) override { return {}; }
    std::shared_ptr<IDevice> getDeviceOfInstance(const IDeviceInstance*) override { throw DeviceNotFoundException(); }
    std::weak_ptr<IDevice> findKnownDevice(const Identifier&) override { return {}; }
    DeviceLayer::DeviceManagerState getDeviceState(const Identifier&) override { throw DeviceNotFoundException(); }
    std::vector<Identifier> getDeviceIds() override { return {}; }
    void removeAllManagedDevices() override {}
    void manageDevice(const Identifier&) override {}
    void unmanageDevice(const Identifier&) override {}
    std::vector<Identifier> getManagedDeviceIds() override { return {}; }
    std::vector<Identifier> getUnmanagedDeviceIds() override { return {}; }
    void resolveOutOfSync(const Identifier&, std::int32_t) override {}

    std::mutex mutex;
    std::map<Identifier, std::shared_ptr<IDevice>> devices;
};

class RecordingHandler : public IEventHandler {
public:
    void handleEvent(std::weak_ptr<IEvent> event) override
    {
        auto e = event.lock();
        ASSERT_TRUE(e);
        std::lock_guard guard(mutex);  // events may arrive on several threads at once
        names.push_back(e->getName());
        if (auto instanceEvent = std::dynamic_pointer_cast<IDeviceInstanceEvent>(e)) {
            deviceIds.push_back(instanceEvent->getDeviceId());
            instanceIds.push_back(instanceEvent->getInstanceId());
            ASSERT_TRUE(instanceEvent->getEventData().lock());
        }
        if (onEvent) onEvent();
    }
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<Identifier> deviceIds, instanceIds;
    std::function<void()> onEvent;
};

class Subscriptions : public ::testing::Test {
protected:
    Subscriptions()
    {
        device = DeviceLayer::Device::create(factory, std::make_shared<std::recursive_mutex>());
        devices.devices[device->getDeviceId()] = device;
        instanceId = device->getActiveInstance().instanceId;
    }

    std::shared_ptr<ISubscriptionIdentifier> objectEvent(OCAModel::OcaONo ono = 4096)
    {
        return std::make_shared<DeviceInstanceEventSubscriptionIdentifier>(device->getDeviceId(), instanceId, ono,
                                                                          OcaEventID{1, 1});
    }

    FakeDeviceManager devices;
    KorvoSubscriptionManager manager{[this] { return static_cast<DeviceLayer::IDeviceManager*>(&devices); }};
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    std::shared_ptr<IDevice> device;
    Identifier instanceId;
    const OcaEvent gainChanged{4096, OcaEventID{1, 1}};
};

// Counts the memory blocks it hands out. A handler made with it keeps its block, once the handler is
// gone, for as long as anything still holds a weak reference to it.
template <class T>
struct CountingAllocator {
    using value_type = T;
    explicit CountingAllocator(int* blocks) : blocks(blocks) {}
    template <class U>
    CountingAllocator(const CountingAllocator<U>& other) : blocks(other.blocks)
    {
    }
    T* allocate(std::size_t n)
    {
        ++*blocks;
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n)
    {
        --*blocks;
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const CountingAllocator<U>& other) const
    {
        return blocks == other.blocks;
    }
    int* blocks;
};

class KindThree : public ISubscriptionIdentifier {
public:
    std::int32_t kind() const override { return 3; }
};

}  // namespace

TEST_F(Subscriptions, OneDeviceSubscriptionPerObjectEventSharedByItsHandlers)
{
    auto first = std::make_shared<RecordingHandler>();
    auto second = std::make_shared<RecordingHandler>();
    manager.subscribe(objectEvent(), first);
    manager.subscribe(objectEvent(), second);
    ASSERT_EQ(factory->manager->added.size(), 1u);
    EXPECT_EQ(factory->manager->added[0].first, gainChanged);
    EXPECT_TRUE(factory->manager->contexts[0].empty());

    EXPECT_EQ(factory->manager->raise(gainChanged), 1);
    EXPECT_EQ(first->names, std::vector<std::string>{"Device.Event"});
    EXPECT_EQ(second->names, std::vector<std::string>{"Device.Event"});
    EXPECT_EQ(first->deviceIds[0], device->getDeviceId());
    EXPECT_EQ(first->instanceIds[0], instanceId);

    manager.unsubscribe(objectEvent(), first);
    EXPECT_TRUE(factory->manager->removed.empty());
    manager.unsubscribe(objectEvent(), second);
    ASSERT_EQ(factory->manager->removed.size(), 1u);
    EXPECT_EQ(factory->manager->removed[0].first, gainChanged);
    EXPECT_FALSE(factory->manager->removed[0].second.owner_before(factory->manager->added[0].second) ||
                 factory->manager->added[0].second.owner_before(factory->manager->removed[0].second))
        << "the proxy that was added is the one removed";
    EXPECT_EQ(factory->manager->raise(gainChanged), 0) << "the proxy is released";
}

TEST_F(Subscriptions, SameHandlerTwiceReceivesEachEventOnce)
{
    auto handler = std::make_shared<RecordingHandler>();
    manager.subscribe(objectEvent(), handler);
    manager.subscribe(objectEvent(), handler);
    factory->manager->raise(gainChanged);
    EXPECT_EQ(handler->names.size(), 1u);

    auto discovery = std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
    manager.subscribe(discovery, handler);
    manager.subscribe(discovery, handler);
    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 1));
    EXPECT_EQ(handler->names.size(), 2u);
}

TEST_F(Subscriptions, ExpiredHandlerIsSkippedPurgedAndEndsTheDeviceSubscription)
{
    auto kept = std::make_shared<RecordingHandler>();
    auto gone = std::make_shared<RecordingHandler>();
    manager.subscribe(objectEvent(), gone);
    manager.subscribe(objectEvent(4097), kept);
    gone.reset();
    EXPECT_EQ(factory->manager->raise(gainChanged), 1);
    ASSERT_EQ(factory->manager->removed.size(), 1u);
    EXPECT_EQ(factory->manager->removed[0].first, gainChanged);
    EXPECT_EQ(factory->manager->raise(OcaEvent{4097, {1, 1}}), 1);
    EXPECT_EQ(kept->names.size(), 1u);
}

TEST_F(Subscriptions, ExpiredHandlersArePurgedWhenTheirIdentifierIsSubscribedAgain)
{
    // Objects that never change deliver nothing, so only a new subscription can clear what rebuilt
    // owners left behind.
    const std::vector<std::pair<const char*, std::shared_ptr<ISubscriptionIdentifier>>> identifiers = {
        {"object event", objectEvent()},
        {"discovery", std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>()},
        {"activation", std::make_shared<DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier>()},
        {"update", std::make_shared<DeviceManagerDeviceUpdateEventSubscriptionIdentifier>(device->getDeviceId())},
    };
    auto kept = std::make_shared<RecordingHandler>();
    for (const auto& [name, identifier] : identifiers) {
        SCOPED_TRACE(name);
        int blocks = 0;
        manager.subscribe(identifier, std::allocate_shared<RecordingHandler>(CountingAllocator<RecordingHandler>(&blocks)));
        ASSERT_EQ(blocks, 1) << "the manager still refers to the handler that is gone";
        manager.subscribe(identifier, kept);
        EXPECT_EQ(blocks, 0);
    }
    EXPECT_EQ(factory->manager->raise(gainChanged), 1);
    EXPECT_EQ(kept->names.size(), 1u);
}

TEST_F(Subscriptions, DeviceManagerEventsReachTheirListsOnly)
{
    auto discovered = std::make_shared<RecordingHandler>();
    auto activated = std::make_shared<RecordingHandler>();
    auto updatedThis = std::make_shared<RecordingHandler>();
    auto updatedOther = std::make_shared<RecordingHandler>();
    const Identifier other = KorvoIDGenerator::generateDeviceId("other");
    auto discovery = std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
    auto activation = std::make_shared<DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier>();
    auto updateThis = std::make_shared<DeviceManagerDeviceUpdateEventSubscriptionIdentifier>(device->getDeviceId());
    auto updateOther = std::make_shared<DeviceManagerDeviceUpdateEventSubscriptionIdentifier>(other);
    manager.subscribe(discovery, discovered);
    manager.subscribe(activation, activated);
    manager.subscribe(updateThis, updatedThis);
    manager.subscribe(updateOther, updatedOther);

    manager.notify(updateThis, std::make_shared<DeviceManagerDeviceUpdateEvent>(device->getDeviceId()));
    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(other, 1));
    manager.notify(activation,
                   std::make_shared<DeviceManagerDeviceInstanceActivationEvent>(device->getDeviceId(), instanceId, instanceId));
    EXPECT_EQ(discovered->names, std::vector<std::string>{"DeviceManager.DeviceDiscovery"});
    EXPECT_EQ(activated->names, std::vector<std::string>{"DeviceManager.DeviceInstanceActivation"});
    EXPECT_EQ(updatedThis->names, std::vector<std::string>{"DeviceManager.DeviceUpdate"});
    EXPECT_TRUE(updatedOther->names.empty());

    manager.unsubscribe(updateThis, updatedThis);
    manager.notify(updateThis, std::make_shared<DeviceManagerDeviceUpdateEvent>(device->getDeviceId()));
    EXPECT_EQ(updatedThis->names.size(), 1u);
}

TEST_F(Subscriptions, LostDeviceDropsItsUpdateAndObjectSubscriptionsWithoutCallingIt)
{
    auto handler = std::make_shared<RecordingHandler>();
    auto update = std::make_shared<DeviceManagerDeviceUpdateEventSubscriptionIdentifier>(device->getDeviceId());
    auto discovery = std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
    manager.subscribe(update, handler);
    manager.subscribe(objectEvent(), handler);

    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 1));
    EXPECT_EQ(factory->manager->raise(gainChanged), 1) << "a found device keeps its subscriptions";

    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 0));
    EXPECT_EQ(factory->manager->raise(gainChanged), 0);
    manager.notify(update, std::make_shared<DeviceManagerDeviceUpdateEvent>(device->getDeviceId()));
    EXPECT_EQ(handler->names, std::vector<std::string>{"Device.Event"});
    EXPECT_TRUE(factory->manager->removed.empty());
}

TEST_F(Subscriptions, ActivationEndsTheSubscriptionsOfThePreviousInstance)
{
    auto handler = std::make_shared<RecordingHandler>();
    manager.subscribe(objectEvent(), handler);
    const Identifier newInstance = KorvoIDGenerator::generateRandomId();
    auto activation = std::make_shared<DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier>();
    // Another device's activation leaves it alone.
    manager.notify(activation, std::make_shared<DeviceManagerDeviceInstanceActivationEvent>(
                                   KorvoIDGenerator::generateDeviceId("x"), newInstance, instanceId));
    EXPECT_EQ(factory->manager->raise(gainChanged), 1);
    manager.notify(activation,
                   std::make_shared<DeviceManagerDeviceInstanceActivationEvent>(device->getDeviceId(), newInstance, instanceId));
    EXPECT_EQ(factory->manager->raise(gainChanged), 0);
    EXPECT_TRUE(factory->manager->removed.empty());
}

TEST_F(Subscriptions, NothingIsCreatedWhenDeviceInstanceOrItsSubscriptionManagerIsMissing)
{
    auto handler = std::make_shared<RecordingHandler>();
    auto unknownDevice = std::make_shared<DeviceInstanceEventSubscriptionIdentifier>(
        KorvoIDGenerator::generateDeviceId("nobody"), instanceId, 4096, OcaEventID{1, 1});
    EXPECT_THROW(manager.subscribe(unknownDevice, handler), DeviceLayer::IDeviceManager::DeviceNotFoundException);
    auto unknownInstance = std::make_shared<DeviceInstanceEventSubscriptionIdentifier>(
        device->getDeviceId(), KorvoIDGenerator::generateRandomId(), 4096, OcaEventID{1, 1});
    EXPECT_THROW(manager.subscribe(unknownInstance, handler), IDevice::DeviceInstanceNotFoundException);

    factory->withManager = false;
    auto bare = DeviceLayer::Device::create(factory, std::make_shared<std::recursive_mutex>());
    devices.devices[bare->getDeviceId()] = bare;
    auto noManager = std::make_shared<DeviceInstanceEventSubscriptionIdentifier>(
        bare->getDeviceId(), bare->getActiveInstance().instanceId, 4096, OcaEventID{1, 1});
    EXPECT_THROW(manager.subscribe(noManager, handler), OCAModel::IOcaDevice::ObjectNotFoundException);
    EXPECT_TRUE(factory->manager->added.empty());

    // Nothing was left behind: a valid subscription still starts the device's subscription.
    manager.subscribe(objectEvent(), handler);
    EXPECT_EQ(factory->manager->added.size(), 1u);
}

TEST_F(Subscriptions, UnknownIdentifierKindIsRejected)
{
    auto handler = std::make_shared<RecordingHandler>();
    auto three = std::make_shared<KindThree>();
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { manager.subscribe(three, handler); }, [&] { manager.unsubscribe(three, handler); },
             [&] { manager.notify(three, std::make_shared<DeviceManagerDeviceUpdateEvent>(device->getDeviceId())); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Missed new subscription id handler?");
        }
    }
}

TEST_F(Subscriptions, HandlerMaySubscribeAndUnsubscribeFromInsideDelivery)
{
    auto handler = std::make_shared<RecordingHandler>();
    auto late = std::make_shared<RecordingHandler>();
    auto discovery = std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
    handler->onEvent = [&] {
        manager.subscribe(discovery, late);
        manager.unsubscribe(discovery, handler);
    };
    manager.subscribe(discovery, handler);
    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 1));
    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 1));
    EXPECT_EQ(handler->names.size(), 1u);
    EXPECT_EQ(late->names.size(), 1u);
}

TEST_F(Subscriptions, FailingHandlerDoesNotStopDeliveryToOthers)
{
    class Throwing : public IEventHandler {
    public:
        void handleEvent(std::weak_ptr<IEvent>) override { throw std::runtime_error("handler failed"); }
    };
    auto throwing = std::make_shared<Throwing>();
    auto after = std::make_shared<RecordingHandler>();
    auto discovery = std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
    manager.subscribe(discovery, throwing);
    manager.subscribe(discovery, after);
    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 1));
    EXPECT_EQ(after->names.size(), 1u);
}

TEST_F(Subscriptions, ClearForgetsEverythingWithoutCallingDevices)
{
    auto handler = std::make_shared<RecordingHandler>();
    auto discovery = std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
    manager.subscribe(discovery, handler);
    manager.subscribe(objectEvent(), handler);
    manager.clear();
    EXPECT_TRUE(factory->manager->removed.empty());
    EXPECT_EQ(factory->manager->raise(gainChanged), 0) << "the device's reference to the proxy expired";
    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 1));
    EXPECT_TRUE(handler->names.empty());
}

TEST(SubscriptionProxy, AnswersTheInheritedObjectOperations)
{
    KorvoSubscriptionManager manager([]() -> DeviceLayer::IDeviceManager* { return nullptr; });
    KorvoSubscriptionManager::DeviceInstanceEventProxy proxy(&manager, Identifier{}, Identifier{}, OcaEvent{});
    EXPECT_EQ(proxy.GetClassID(), (OCAModel::OcaClassID{1, 2, 8}));
    EXPECT_EQ(proxy.GetClassVersion(), 1);
    EXPECT_EQ(proxy.GetObjectNumber(), 0u);
    std::string text = "untouched";
    EXPECT_EQ(proxy.GetRole(text), 0);
    EXPECT_EQ(text, "Korvo.DeviceInstanceEventProxy");
    EXPECT_EQ(proxy.GetLabel(text), 0);
    EXPECT_EQ(text, "Korvo device event proxy");
    bool lockable = true;
    OCAModel::OcaONo owner = 77;
    EXPECT_EQ(proxy.GetLockable(lockable), 8);
    EXPECT_EQ(proxy.Lock(), 8);
    EXPECT_EQ(proxy.Unlock(), 8);
    EXPECT_EQ(proxy.SetLabel("x"), 8);
    EXPECT_EQ(proxy.GetOwner(owner), 8);
    EXPECT_TRUE(lockable);
    EXPECT_EQ(owner, 77u);
}

// Bounded stress: subscriptions change while events flow; run under ThreadSanitizer too.
TEST_F(Subscriptions, ConcurrentSubscribeUnsubscribeAndDelivery)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<RecordingHandler>> handlers;
    for (int i = 0; i < 4; ++i) handlers.push_back(std::make_shared<RecordingHandler>());
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto own = std::make_shared<RecordingHandler>();
            auto discovery = std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
            for (int i = 0; i < 300 && !stop; ++i) {
                const auto id = objectEvent(4096 + i % 3);
                if (t % 2 == 0) {
                    manager.subscribe(id, own);
                    manager.subscribe(discovery, own);
                    manager.unsubscribe(id, own);
                } else {
                    factory->manager->raise(OcaEvent{static_cast<OCAModel::OcaONo>(4096 + i % 3), {1, 1}});
                    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 1));
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(factory->manager->added.size(), factory->manager->removed.size());
}
