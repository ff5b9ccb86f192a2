/*
 * Integration tests for KorvoSubscriptionManager, run against a device layer whose instances carry
 * a recording subscription manager. The fixture builds one device and subscribes
 * RecordingEventHandlers through the manager under test. Tests then inspect what was added to or
 * removed from the device side and what each handler received. Object events travel from subscribe
 * to a per-instance proxy that is registered with the instance's subscription manager, and raising
 * the event there delivers it through that proxy. Device manager events (discovery, activation,
 * update) are delivered through notify. Other tests cover expired handlers, lost or re-activated
 * devices, clear, failures and concurrent use.
 */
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
#include "FakeDeviceInstance.h"
#include "FakeDeviceLayer.h"
#include "FakeOcaObjects.h"
#include "IDeviceManager.h"
#include "KorvoIDGenerator.h"
#include "RecordingEventHandler.h"

using namespace Common;
using KorvoTest::FakeFactory;
using KorvoTest::FakeInstance;
using KorvoTest::FakeLayerDeviceManager;
using KorvoTest::FakeSubscriptionManager;
using KorvoTest::RecordingEventHandler;
using OCAModel::OcaEvent;
using OCAModel::OcaEventID;

namespace {

// Fixture with one device, one active instance and one manager under test, rebuilt for every test.
class Subscriptions : public ::testing::Test {
protected:
    // The factory is configured before Device::create, because create builds the first instance
    // and runs onCreate for it.
    Subscriptions()
    {
        factory->descriptor = "amp-";
        // onCreate runs for every instance the factory makes and reads withOcaSubscriptions at
        // that moment, so clearing the flag later affects only instances created afterwards. All
        // instances that receive a subscription manager share the same ocaSubscriptions recorder.
        factory->onCreate = [this](FakeInstance& instance) {
            instance.matchesOthers = true;
            if (withOcaSubscriptions) instance.put(ocaSubscriptions);
        };
        device = DeviceLayer::Device::create(factory, std::make_shared<std::recursive_mutex>());
        devices.add(device);
        // Captured once. objectEvent and the activation tests treat this as the instance whose
        // subscriptions exist.
        instanceId = device->getActiveInstance().instanceId;
    }

    // Returns a new identifier object on each call. Tests rely on separate identifiers with equal
    // contents mapping to one subscription. With the default 4096 and event {1, 1}, the device
    // side sees gainChanged.
    std::shared_ptr<ISubscriptionIdentifier> objectEvent(OCAModel::OcaONo ono = 4096)
    {
        return std::make_shared<DeviceInstanceEventSubscriptionIdentifier>(device->getDeviceId(), instanceId, ono,
                                                                          OcaEventID{1, 1});
    }

    FakeLayerDeviceManager devices;
    // The manager reaches devices only through this callback. Here it always yields the fixture's
    // device manager; the proxy test passes one that yields nullptr.
    KorvoSubscriptionManager manager{[this] { return static_cast<DeviceLayer::IDeviceManager*>(&devices); }};
    // The devices' own subscription manager (object number 4), one for every instance created.
    std::shared_ptr<FakeSubscriptionManager> ocaSubscriptions = std::make_shared<FakeSubscriptionManager>();
    // Read by onCreate each time an instance is created.
    bool withOcaSubscriptions = true;
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>("KA-408", DeviceLayer::InstanceState::Online);
    std::shared_ptr<IDevice> device;
    Identifier instanceId;
    // The OcaEvent that objectEvent() with the default object number becomes on the device side.
    const OcaEvent gainChanged{4096, OcaEventID{1, 1}};
};

// Counts the memory blocks it hands out. A handler made with it keeps its block, once the handler is
// gone, for as long as anything still holds a weak reference to it.
template <class T>
struct CountingAllocator {
    using value_type = T;
    // Every copy, and every rebound copy, shares the same counter.
    explicit CountingAllocator(int* blocks) : blocks(blocks) {}
    // allocate_shared rebinds the allocator to its internal block type, so this converting
    // constructor must carry the counter pointer across.
    template <class U>
    CountingAllocator(const CountingAllocator<U>& other) : blocks(other.blocks)
    {
    }
    T* allocate(std::size_t n)
    {
        // allocate_shared makes a single allocation for the control block and the object, so one
        // handler raises the count from 0 to 1.
        ++*blocks;
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n)
    {
        // Runs only once both the strong and the weak counts reach zero, so a return to 0 shows
        // that the manager dropped its weak reference.
        --*blocks;
        std::allocator<T>().deallocate(p, n);
    }
    // Equal when both allocators count into the same integer.
    template <class U>
    bool operator==(const CountingAllocator<U>& other) const
    {
        return blocks == other.blocks;
    }
    int* blocks;
};

// Identifier of a kind the manager has no case for, used to check that each entry point rejects
// it.
class KindThree : public ISubscriptionIdentifier {
public:
    std::int32_t kind() const override { return 3; }
};

}  // namespace

// Two handlers on one object event share a single device subscription, registered with an empty
// context. The device subscription ends only with the last handler.
TEST_F(Subscriptions, OneDeviceSubscriptionPerObjectEventSharedByItsHandlers)
{
    auto first = std::make_shared<RecordingEventHandler>();
    auto second = std::make_shared<RecordingEventHandler>();
    manager.subscribe(objectEvent(), first);
    manager.subscribe(objectEvent(), second);
    ASSERT_EQ(ocaSubscriptions->added.size(), 1u);
    EXPECT_EQ(ocaSubscriptions->added[0].first, gainChanged);
    EXPECT_TRUE(ocaSubscriptions->contexts[0].empty());

    // A single raise reaches both handlers, because both hang off the one proxy registered for
    // gainChanged.
    EXPECT_EQ(ocaSubscriptions->raise(gainChanged), 1);
    EXPECT_EQ(first->names(), std::vector<std::string>{"Device.Event"});
    EXPECT_EQ(second->names(), std::vector<std::string>{"Device.Event"});
    EXPECT_EQ(first->received()[0].deviceId, device->getDeviceId());
    EXPECT_EQ(first->received()[0].instanceId, instanceId);

    // The first unsubscribe leaves a handler behind, so the device must not be called yet.
    manager.unsubscribe(objectEvent(), first);
    EXPECT_TRUE(ocaSubscriptions->removed.empty());
    manager.unsubscribe(objectEvent(), second);
    ASSERT_EQ(ocaSubscriptions->removed.size(), 1u);
    EXPECT_EQ(ocaSubscriptions->removed[0].first, gainChanged);
    // owner_before is false in both directions only when two weak pointers share ownership. That
    // proves the removed proxy is the added one, even after it has expired.
    EXPECT_FALSE(ocaSubscriptions->removed[0].second.owner_before(ocaSubscriptions->added[0].second) ||
                 ocaSubscriptions->added[0].second.owner_before(ocaSubscriptions->removed[0].second))
        << "the proxy that was added is the one removed";
    EXPECT_EQ(ocaSubscriptions->raise(gainChanged), 0) << "the proxy is released";
}

// Two events of one instance register the same proxy. Removing one event removes only its device
// subscription.
TEST_F(Subscriptions, AnInstancesObjectsShareOneProxyAndEachEventEndsOnItsOwn)
{
    auto handler = std::make_shared<RecordingEventHandler>();
    const OcaEvent muteChanged{4097, OcaEventID{1, 1}};
    manager.subscribe(objectEvent(4096), handler);
    manager.subscribe(objectEvent(4097), handler);
    ASSERT_EQ(ocaSubscriptions->added.size(), 2u);
    EXPECT_EQ(ocaSubscriptions->added[1].first, muteChanged);
    // Kept as a weak pointer so that the test can later observe the proxy's destruction without
    // extending its life.
    const auto proxy = ocaSubscriptions->added[0].second;
    EXPECT_FALSE(proxy.owner_before(ocaSubscriptions->added[1].second) ||
                 ocaSubscriptions->added[1].second.owner_before(proxy));

    manager.unsubscribe(objectEvent(4096), handler);
    ASSERT_EQ(ocaSubscriptions->removed.size(), 1u);
    EXPECT_EQ(ocaSubscriptions->removed[0].first, gainChanged);
    // gainChanged no longer reaches anyone, while muteChanged still reaches the handler through
    // the shared proxy.
    EXPECT_EQ(ocaSubscriptions->raise(gainChanged), 0);
    EXPECT_EQ(ocaSubscriptions->raise(muteChanged), 1);
    EXPECT_EQ(handler->names().size(), 1u);

    manager.unsubscribe(objectEvent(4097), handler);
    // Expiry here means the manager held the only strong reference to the proxy.
    EXPECT_TRUE(proxy.expired()) << "the instance's proxy goes with its last event";
}

// Duplicate subscriptions of one handler collapse for both object and device manager identifiers:
// each event arrives once, giving counts of 1 and then 2.
TEST_F(Subscriptions, SameHandlerTwiceReceivesEachEventOnce)
{
    auto handler = std::make_shared<RecordingEventHandler>();
    manager.subscribe(objectEvent(), handler);
    manager.subscribe(objectEvent(), handler);
    ocaSubscriptions->raise(gainChanged);
    EXPECT_EQ(handler->names().size(), 1u);

    auto discovery = std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
    manager.subscribe(discovery, handler);
    manager.subscribe(discovery, handler);
    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 1));
    EXPECT_EQ(handler->names().size(), 2u);
}

// A handler that has expired is found during delivery. Raising gainChanged still reaches the proxy
// (count 1), but with no live handler left the manager removes that device subscription. The 4097
// subscription of the kept handler is untouched.
TEST_F(Subscriptions, ExpiredHandlerIsSkippedPurgedAndEndsTheDeviceSubscription)
{
    auto kept = std::make_shared<RecordingEventHandler>();
    auto gone = std::make_shared<RecordingEventHandler>();
    manager.subscribe(objectEvent(), gone);
    manager.subscribe(objectEvent(4097), kept);
    gone.reset();
    EXPECT_EQ(ocaSubscriptions->raise(gainChanged), 1);
    ASSERT_EQ(ocaSubscriptions->removed.size(), 1u);
    EXPECT_EQ(ocaSubscriptions->removed[0].first, gainChanged);
    EXPECT_EQ(ocaSubscriptions->raise(OcaEvent{4097, {1, 1}}), 1);
    EXPECT_EQ(kept->names().size(), 1u);
}

// For each identifier kind, subscribing again purges expired handlers even when no event ever
// arrives.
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
    auto kept = std::make_shared<RecordingEventHandler>();
    for (const auto& [name, identifier] : identifiers) {
        SCOPED_TRACE(name);
        int blocks = 0;
        // The temporary handler dies as soon as subscribe returns; only the manager's weak
        // reference keeps its memory block allocated.
        manager.subscribe(identifier, std::allocate_shared<RecordingEventHandler>(CountingAllocator<RecordingEventHandler>(&blocks)));
        ASSERT_EQ(blocks, 1) << "the manager still refers to the handler that is gone";
        // A live handler subscribing to the same identifier triggers the purge, which releases the
        // block (1 becomes 0).
        manager.subscribe(identifier, kept);
        EXPECT_EQ(blocks, 0);
    }
    // Purging the gone handler of the object event must not end the device subscription, since
    // kept still uses it.
    EXPECT_EQ(ocaSubscriptions->raise(gainChanged), 1);
    EXPECT_EQ(kept->names().size(), 1u);
}

// Each notify reaches only the handlers of its own identifier. Update identifiers also match by
// device id, so the handler for the other device hears nothing.
TEST_F(Subscriptions, DeviceManagerEventsReachTheirListsOnly)
{
    auto discovered = std::make_shared<RecordingEventHandler>();
    auto activated = std::make_shared<RecordingEventHandler>();
    auto updatedThis = std::make_shared<RecordingEventHandler>();
    auto updatedOther = std::make_shared<RecordingEventHandler>();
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
    EXPECT_EQ(discovered->names(), std::vector<std::string>{"DeviceManager.DeviceDiscovery"});
    EXPECT_EQ(activated->names(), std::vector<std::string>{"DeviceManager.DeviceInstanceActivation"});
    EXPECT_EQ(updatedThis->names(), std::vector<std::string>{"DeviceManager.DeviceUpdate"});
    EXPECT_TRUE(updatedOther->names().empty());

    // After unsubscribing, a further update leaves the count at 1.
    manager.unsubscribe(updateThis, updatedThis);
    manager.notify(updateThis, std::make_shared<DeviceManagerDeviceUpdateEvent>(device->getDeviceId()));
    EXPECT_EQ(updatedThis->names().size(), 1u);
}

// A discovery event with 1 for the device leaves everything in place. One with 0 drops the
// device's update and object subscriptions locally. The device is never asked to remove them,
// since removed stays empty.
TEST_F(Subscriptions, LostDeviceDropsItsUpdateAndObjectSubscriptionsWithoutCallingIt)
{
    auto handler = std::make_shared<RecordingEventHandler>();
    auto update = std::make_shared<DeviceManagerDeviceUpdateEventSubscriptionIdentifier>(device->getDeviceId());
    auto discovery = std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
    manager.subscribe(update, handler);
    manager.subscribe(objectEvent(), handler);

    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 1));
    EXPECT_EQ(ocaSubscriptions->raise(gainChanged), 1) << "a found device keeps its subscriptions";

    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 0));
    // Returns 0 because the proxy was released, not unregistered.
    EXPECT_EQ(ocaSubscriptions->raise(gainChanged), 0);
    manager.notify(update, std::make_shared<DeviceManagerDeviceUpdateEvent>(device->getDeviceId()));
    // Only the object event from before the loss was recorded; the later update was not delivered.
    EXPECT_EQ(handler->names(), std::vector<std::string>{"Device.Event"});
    EXPECT_TRUE(ocaSubscriptions->removed.empty());
}

// An activation event for this device, naming instanceId as the previous instance, releases that
// instance's proxy without a removal call. An activation for another device changes nothing.
TEST_F(Subscriptions, ActivationEndsTheSubscriptionsOfThePreviousInstance)
{
    auto handler = std::make_shared<RecordingEventHandler>();
    manager.subscribe(objectEvent(), handler);
    const Identifier newInstance = KorvoIDGenerator::generateRandomId();
    auto activation = std::make_shared<DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier>();
    // Another device's activation leaves it alone.
    manager.notify(activation, std::make_shared<DeviceManagerDeviceInstanceActivationEvent>(
                                   KorvoIDGenerator::generateDeviceId("x"), newInstance, instanceId));
    EXPECT_EQ(ocaSubscriptions->raise(gainChanged), 1);
    manager.notify(activation,
                   std::make_shared<DeviceManagerDeviceInstanceActivationEvent>(device->getDeviceId(), newInstance, instanceId));
    EXPECT_EQ(ocaSubscriptions->raise(gainChanged), 0);
    EXPECT_TRUE(ocaSubscriptions->removed.empty());
}

// Each missing link throws its own exception, and no failed attempt leaves state behind.
TEST_F(Subscriptions, NothingIsCreatedWhenDeviceInstanceOrItsSubscriptionManagerIsMissing)
{
    auto handler = std::make_shared<RecordingEventHandler>();
    auto unknownDevice = std::make_shared<DeviceInstanceEventSubscriptionIdentifier>(
        KorvoIDGenerator::generateDeviceId("nobody"), instanceId, 4096, OcaEventID{1, 1});
    EXPECT_THROW(manager.subscribe(unknownDevice, handler), DeviceLayer::IDeviceManager::DeviceNotFoundException);
    auto unknownInstance = std::make_shared<DeviceInstanceEventSubscriptionIdentifier>(
        device->getDeviceId(), KorvoIDGenerator::generateRandomId(), 4096, OcaEventID{1, 1});
    EXPECT_THROW(manager.subscribe(unknownInstance, handler), IDevice::DeviceInstanceNotFoundException);

    // The next instance is created without a subscription manager, so finding that object fails.
    withOcaSubscriptions = false;
    auto bare = DeviceLayer::Device::create(factory, std::make_shared<std::recursive_mutex>());
    devices.add(bare);
    auto noManager = std::make_shared<DeviceInstanceEventSubscriptionIdentifier>(
        bare->getDeviceId(), bare->getActiveInstance().instanceId, 4096, OcaEventID{1, 1});
    EXPECT_THROW(manager.subscribe(noManager, handler), OCAModel::IOcaDevice::ObjectNotFoundException);
    EXPECT_TRUE(ocaSubscriptions->added.empty());

    // Nothing was left behind: a valid subscription still starts the device's subscription.
    manager.subscribe(objectEvent(), handler);
    // One add here shows that the failed subscribes left no table entry that would have suppressed
    // the device subscription.
    EXPECT_EQ(ocaSubscriptions->added.size(), 1u);
}

// subscribe, unsubscribe and notify each throw runtime_error with the same message for an
// unhandled identifier kind.
TEST_F(Subscriptions, UnknownIdentifierKindIsRejected)
{
    auto handler = std::make_shared<RecordingEventHandler>();
    auto three = std::make_shared<KindThree>();
    // Each callable must throw; reaching ADD_FAILURE means it returned normally.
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

// A handler changes the subscriptions of the identifier being delivered. Changes made during
// delivery take effect from the next notify: late misses the first event and gets the second,
// while the handler gets only the first.
TEST_F(Subscriptions, HandlerMaySubscribeAndUnsubscribeFromInsideDelivery)
{
    auto handler = std::make_shared<RecordingEventHandler>();
    auto late = std::make_shared<RecordingEventHandler>();
    auto discovery = std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
    handler->onEvent = [&] {
        manager.subscribe(discovery, late);
        manager.unsubscribe(discovery, handler);
    };
    manager.subscribe(discovery, handler);
    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 1));
    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 1));
    EXPECT_EQ(handler->names().size(), 1u);
    EXPECT_EQ(late->names().size(), 1u);
}

// notify does not let a handler's exception escape, and other handlers are still reached.
TEST_F(Subscriptions, FailingHandlerDoesNotStopDeliveryToOthers)
{
    class Throwing : public IEventHandler {
    public:
        void handleEvent(std::weak_ptr<IEvent>) override { throw std::runtime_error("handler failed"); }
    };
    auto throwing = std::make_shared<Throwing>();
    auto after = std::make_shared<RecordingEventHandler>();
    auto discovery = std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
    manager.subscribe(discovery, throwing);
    manager.subscribe(discovery, after);
    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 1));
    EXPECT_EQ(after->names().size(), 1u);
}

// clear forgets every subscription without calling removal on devices. The proxies die with the
// manager's references, so raising finds nothing.
TEST_F(Subscriptions, ClearForgetsEverythingWithoutCallingDevices)
{
    auto handler = std::make_shared<RecordingEventHandler>();
    auto discovery = std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
    manager.subscribe(discovery, handler);
    manager.subscribe(objectEvent(), handler);
    manager.clear();
    EXPECT_TRUE(ocaSubscriptions->removed.empty());
    EXPECT_EQ(ocaSubscriptions->raise(gainChanged), 0) << "the device's reference to the proxy expired";
    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 1));
    EXPECT_TRUE(handler->names().empty());
}

// The proxy answers its read operations with fixed values. Every other operation returns 8 and
// leaves its output arguments unchanged.
TEST(SubscriptionProxy, AnswersTheInheritedObjectOperations)
{
    // No device manager is needed, since the proxy is built directly with empty identifiers.
    KorvoSubscriptionManager manager([]() -> DeviceLayer::IDeviceManager* { return nullptr; });
    KorvoSubscriptionManager::DeviceInstanceEventProxy proxy(&manager, Identifier{}, Identifier{});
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
    std::vector<std::shared_ptr<RecordingEventHandler>> handlers;
    for (int i = 0; i < 4; ++i) handlers.push_back(std::make_shared<RecordingEventHandler>());
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto own = std::make_shared<RecordingEventHandler>();
            auto discovery = std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
            // Each thread does at most 300 rounds.
            for (int i = 0; i < 300 && !stop; ++i) {
                const auto id = objectEvent(4096 + i % 3);
                if (t % 2 == 0) {
                    manager.subscribe(id, own);
                    manager.subscribe(discovery, own);
                    manager.unsubscribe(id, own);
                } else {
                    ocaSubscriptions->raise(OcaEvent{static_cast<OCAModel::OcaONo>(4096 + i % 3), {1, 1}});
                    manager.notify(discovery, std::make_shared<DeviceManagerDeviceDiscoveryEvent>(device->getDeviceId(), 1));
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // Each device-side add must be matched by a remove, since no object subscription survives the
    // threads. The discovery subscriptions never touch the device.
    EXPECT_EQ(ocaSubscriptions->added.size(), ocaSubscriptions->removed.size());
}

// Bounded stress: one event subscribed and unsubscribed from two threads while another event of the
// instance keeps its proxy alive. The device's subscriptions follow the table: its adds and removals
// of the event alternate, and the one left at the end is there.
TEST_F(Subscriptions, DeviceSubscriptionsFollowTheTableUnderChurn)
{
    // keeper holds the instance's proxy alive throughout, so gainChanged's adds and removes come
    // from the table alone, not from creating or destroying proxies.
    auto keeper = std::make_shared<RecordingEventHandler>();
    manager.subscribe(objectEvent(4097), keeper);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // Two threads each subscribe and unsubscribe their own handler 2000 times. Their table
        // changes interleave, but the device calls must stay in order.
        threads.emplace_back([&] {
            auto own = std::make_shared<RecordingEventHandler>();
            for (int i = 0; i < 2000; ++i) {
                manager.subscribe(objectEvent(), own);
                manager.unsubscribe(objectEvent(), own);
            }
        });
    }
    for (auto& t : threads) t.join();
    auto last = std::make_shared<RecordingEventHandler>();
    // A final subscription leaves gainChanged subscribed, so the sequence must end with an add.
    manager.subscribe(objectEvent(), last);

    std::string sequence;
    // Builds a string of '+' and '-' from the recorded calls for gainChanged only, ignoring the
    // keeper's 4097.
    for (const auto& [call, event] : ocaSubscriptions->calls)
        if (event == gainChanged) sequence += call;
    ASSERT_FALSE(sequence.empty());
    // Strict alternation starting with '+' (for example "+-+-+") shows that no add or remove was
    // duplicated or reordered.
    for (std::size_t i = 0; i < sequence.size(); ++i)
        ASSERT_EQ(sequence[i], i % 2 == 0 ? '+' : '-') << "call " << i << " of " << sequence.size();
    EXPECT_EQ(sequence.back(), '+');
    // The last add really is registered: raising reaches last once.
    EXPECT_EQ(ocaSubscriptions->raise(gainChanged), 1);
    EXPECT_EQ(last->names().size(), 1u);
}
