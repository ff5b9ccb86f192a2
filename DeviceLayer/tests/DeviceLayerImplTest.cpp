/*
 * Exercises DeviceLayerImpl through its public interfaces, using fake factories and instances and
 * a recording subscription manager. The Layer helper builds a layer with one factory and offers
 * shortcuts. Its start and drain acquire and at once release the initialization or update lock;
 * per these tests, that switches the operation mode and processes pending updates. The tests cover
 * mode transitions, how invalidations are queued, merged or dropped in each mode, and announcing,
 * managing and unmanaging devices. They also cover out-of-sync resolution, the events raised,
 * lookups across the managed and unmanaged sets, lock ordering between devices, shutdown and
 * restoring settings.
 */
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "DeviceInstanceHandle.h"
#include "DeviceLayerImpl.h"
#include "FakeDeviceInstance.h"
#include "IDeviceRepository.h"
#include "KorvoIDGenerator.h"
#include "Logger.h"
#include "LogTestSupport.h"
#include "RecordingSubscriptionManager.h"

using namespace KorvoTest;
using namespace DeviceLayer;
using Common::Identifier;
using Common::KorvoIDGenerator;
using LogTest::LogCounter;
using LogTest::eventually;
using Record = RecordingSubscriptionManager::Record;

namespace {

// Identifiers derive from the descriptor alone, so a test can compute the identifier the layer
// will give an announced device.
Identifier idOf(const std::string& descriptor) { return KorvoIDGenerator::generateDeviceId(descriptor); }

// A device layer with one registered factory, as the extension leaves it.
struct Layer {
    // Without this registration every announcement fails with
    // DeviceInstanceFactoryNotFoundException.
    Layer() { layer.registerFactory(factory); }

    // What the backend does at creation: Initializing, then Normal.
    void start() { layer.acquireInitializationLock().reset(); }
    // Holding and releasing the update lock drains the worker's queue.
    void drain() { layer.acquireUpdateLock().reset(); }

    std::shared_ptr<Common::IDeviceInstanceHandle> announce(const std::string& descriptor)
    {
        return layer.announceDeviceInstance("KA-408", descriptor);
    }
    static std::shared_ptr<FakeInstance> instanceOf(const std::shared_ptr<Common::IDeviceInstanceHandle>& handle)
    {
        // lock() throws NoDeviceInstanceException once the handle's instance is gone; the cast
        // yields null for an instance that is not a FakeInstance.
        return std::dynamic_pointer_cast<FakeInstance>(handle->lock()->getInstance());
    }
    // Announces a device, brings its instance online and adopts it.
    std::shared_ptr<Common::IDeviceInstanceHandle> managedOnline(const std::string& descriptor)
    {
        // The update must run before manageDevice, so the instance is Online when adopted; callers
        // then expect InSync and two events.
        auto handle = announce(descriptor);
        instanceOf(handle)->script({InstanceState::Online});
        layer.invalidateDevice(handle);
        drain();
        layer.manageDevice(idOf(descriptor));
        return handle;
    }
    Identifier activeId(const std::string& descriptor)
    {
        return layer.getDevice(idOf(descriptor))->getActiveInstance().instanceId;
    }

    // Declaration order matters: events and factory are built before the layer, which takes events
    // and registers factory, and they are destroyed after it.
    RecordingSubscriptionManager events;
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>("KA-408");
    DeviceLayerImpl layer{events};
};

class DeviceLayerImplTest : public ::testing::Test {
protected:
    // The most verbose level, so the log lines counted below are not filtered out.
    void SetUp() override { Common::setLogLevel(Common::LogLevel::Trace); }
    Layer env;
    // These references bind to env's members, which exist because env is declared first.
    DeviceLayerImpl& layer = env.layer;
    RecordingSubscriptionManager& events = env.events;
};

void expectRecord(const Record& record, const std::string& name, const Identifier& deviceId)
{
    EXPECT_EQ(record.name, name);
    EXPECT_EQ(record.deviceId, deviceId);
}

}  // namespace

TEST_F(DeviceLayerImplTest, OperationModesFollowTheLocksAndShutdown)
{
    LogCounter log;
    // A new layer starts in NotStarted; that is not a switch, so the log later shows only two
    // switches to NotStarted, one per update lock.
    EXPECT_EQ(layer.getOperationMode(), OperationMode::NotStarted);
    {
        auto initialization = layer.acquireInitializationLock();
        EXPECT_EQ(layer.getOperationMode(), OperationMode::Initializing);
    }
    EXPECT_EQ(layer.getOperationMode(), OperationMode::Normal);
    {
        auto update = layer.acquireUpdateLock();
        EXPECT_EQ(layer.getOperationMode(), OperationMode::NotStarted);
    }
    EXPECT_EQ(layer.getOperationMode(), OperationMode::Normal);
    // Shutdown moves the layer to Disposing; the locks still work afterwards.
    layer.shutdown();
    EXPECT_EQ(layer.getOperationMode(), OperationMode::Disposing);
    {
        auto initialization = layer.acquireInitializationLock();
        EXPECT_EQ(layer.getOperationMode(), OperationMode::Initializing);
        // Checked here so the direct-switch message is known to come from the nested update lock,
        // not from acquiring this lock.
        EXPECT_EQ(log.count("Switching Operation Mode directly from Initializing to NotStarted."), 0);
        {
            auto update = layer.acquireUpdateLock();
            EXPECT_EQ(layer.getOperationMode(), OperationMode::NotStarted);
        }
        EXPECT_EQ(layer.getOperationMode(), OperationMode::Normal);
    }
    EXPECT_EQ(layer.getOperationMode(), OperationMode::Normal);
    EXPECT_EQ(log.count("Switching Operation Mode directly from Initializing to NotStarted."), 1);
    EXPECT_EQ(log.count("Operation Mode flush pending updates..."), 2);
    EXPECT_EQ(log.count("Operation Mode switched to Initializing."), 2);
    // Releasing the outer initialization lock finds the layer in Normal already.
    EXPECT_EQ(log.count("Operation Mode switched to Normal."), 3);
    EXPECT_EQ(log.count("Operation Mode switched to NotStarted."), 2);
    EXPECT_EQ(log.count("Operation Mode switched to Disposing."), 1);
}

TEST_F(DeviceLayerImplTest, UpdatesRequestedBeforeTheFirstLockOrAfterShutdownAreDropped)
{
    for (const bool afterShutdown : {false, true}) {
        SCOPED_TRACE(afterShutdown ? "after shutdown" : "before the first lock");
        Layer fresh;
        if (afterShutdown) {
            fresh.start();
            fresh.layer.shutdown();
            fresh.layer.registerFactory(fresh.factory);  // shutdown forgot it
        }
        LogCounter log;
        auto handle = fresh.announce("A");
        // In the initial NotStarted and in Disposing a request is dropped at once with one log
        // line. The later start and drain therefore find nothing, unlike NotStarted under an
        // update lock, which queues requests.
        fresh.layer.invalidateDevice(handle);
        EXPECT_EQ(log.count("Dropping Requested Device Update for Instance."), 1);
        fresh.start();
        fresh.drain();
        // The dropped request never updated the instance and raised no event.
        EXPECT_EQ(Layer::instanceOf(handle)->updates, 0);
        EXPECT_TRUE(fresh.events.records().empty());
    }
}

TEST_F(DeviceLayerImplTest, UpdatesRequestedDuringInitializationRunWhenTheLockIsReleased)
{
    env.start();
    auto handle = env.announce("A");
    auto instance = Layer::instanceOf(handle);
    instance->script({InstanceState::Online});
    {
        auto initialization = layer.acquireInitializationLock();
        // Two invalidations of one handle end in a single update, so the initialization queue
        // merges duplicates too.
        layer.invalidateDevice(handle);
        layer.invalidateDevice(handle);
        // The pause gives a worker time to run, so zero updates shows the request is held and not
        // merely late.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(instance->updates, 0);
    }
    // Releasing drains the initialization queue before it returns.
    EXPECT_EQ(instance->updates, 1);
    ASSERT_EQ(events.records().size(), 1u);
    expectRecord(events.records()[0], "DeviceManager.DeviceUpdate", idOf("A"));
    EXPECT_EQ(events.records()[0].identifierDeviceId, idOf("A"));
    // An update of an unmanaged instance raises DeviceUpdate but leaves the device Unmanaged.
    EXPECT_EQ(layer.getDeviceState(idOf("A")), DeviceManagerState::Unmanaged);
}

TEST_F(DeviceLayerImplTest, UpdateLockHoldsUpdatesBackAndABurstCostsOneUpdate)
{
    env.start();
    auto handle = env.announce("A");
    auto instance = Layer::instanceOf(handle);
    {
        auto update = layer.acquireUpdateLock();
        // Five invalidations of one handle while the lock is held collapse into one update.
        for (int i = 0; i < 5; ++i) layer.invalidateDevice(handle);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(instance->updates, 0);
    }
    EXPECT_EQ(instance->updates, 1);

    // In normal operation the worker picks requests up by itself.
    layer.invalidateDevice(handle);
    // No lock release drains here, so the test waits for the worker instead of checking at once.
    EXPECT_TRUE(eventually([&] { return instance->updates == 2; }));
}

TEST_F(DeviceLayerImplTest, RequestsHeldByTheUpdateLockSurviveTheStartOfAnInitialization)
{
    // The worker is stopped under the update lock, so nothing drains its queue when an
    // initialization begins: the waiting requests move to the initialization queue.
    env.start();
    auto handle = env.announce("A");
    auto instance = Layer::instanceOf(handle);
    // Held across the whole initialization and released only at the end.
    auto update = layer.acquireUpdateLock();
    layer.invalidateDevice(handle);
    {
        auto initialization = layer.acquireInitializationLock();
        EXPECT_EQ(instance->updates, 0);
    }
    // Releasing the initialization lock ran the moved request, though the update lock is still
    // held.
    EXPECT_EQ(instance->updates, 1);
    update.reset();
    // Releasing the update lock after the initialization lock ends in Normal.
    EXPECT_EQ(layer.getOperationMode(), OperationMode::Normal);
}

TEST_F(DeviceLayerImplTest, InvalidatingAnExpiredHandleIsOnlyLogged)
{
    env.start();
    LogCounter log;
    std::weak_ptr<Common::IDeviceInstanceHandle> expired;
    {
        auto handle = env.announce("A");
        // The only shared_ptr to the handle dies with the block, so `expired` is expired when
        // used.
        expired = handle;
    }
    // An expired handle only produces a log line; nothing is queued.
    layer.invalidateDevice(expired);
    EXPECT_EQ(log.count("Invalidate expired device not possible."), 1);
}

TEST_F(DeviceLayerImplTest, AnnouncementInEachModeForNewUnmanagedAndManagedDevices)
{
    enum class Mode { Normal, Initializing, UpdateLocked };
    struct Case {
        const char* name;
        Mode mode;
        bool incomingExpected;  // for a managed device
    };
    const Case cases[] = {{"normal", Mode::Normal, true},
                          {"initializing", Mode::Initializing, false},
                          {"update lock held", Mode::UpdateLocked, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layer fresh;
        fresh.start();
        fresh.managedOnline("managed");
        fresh.announce("unmanaged");
        // A null lock leaves the layer Normal; any lock acquired below is held until the iteration
        // ends.
        std::shared_ptr<Common::IAcquiredLock> lock;
        if (c.mode == Mode::Initializing) lock = fresh.layer.acquireInitializationLock();
        if (c.mode == Mode::UpdateLocked) lock = fresh.layer.acquireUpdateLock();
        auto& layer = fresh.layer;

        // New descriptor: a new unmanaged device, the handle reaches its active instance.
        const auto created = fresh.factory->createdCount();
        auto newHandle = fresh.announce("new");
        EXPECT_EQ(fresh.factory->createdCount(), created + 1);
        // The two unmanaged devices are "unmanaged" and "new"; "managed" stays in the managed set.
        EXPECT_EQ(layer.getUnmanagedDeviceIds().size(), 2u);
        EXPECT_EQ(Layer::instanceOf(newHandle).get(),
                  layer.getDevice(idOf("new"))->getActiveInstance().instance.get());
        EXPECT_EQ(std::dynamic_pointer_cast<DeviceInstanceHandle>(newHandle)->getDeviceId(), idOf("new"));

        // Known unmanaged device: reused, no new instance.
        auto unmanagedHandle = fresh.announce("unmanaged");
        EXPECT_EQ(fresh.factory->createdCount(), created + 1);
        EXPECT_EQ(Layer::instanceOf(unmanagedHandle).get(),
                  layer.getDevice(idOf("unmanaged"))->getActiveInstance().instance.get());

        // Managed device: a second, incoming instance, except while initializing.
        auto managedHandle = fresh.announce("managed");
        auto managed = layer.getDevice(idOf("managed"));
        // Outside initialization, announcing a managed device adds a second instance classified
        // Incoming, and the handle reaches that one.
        if (c.incomingExpected) {
            EXPECT_EQ(fresh.factory->createdCount(), created + 2);
            auto incoming = managed->getInstancesByClassification(InstanceClassification::Incoming);
            ASSERT_EQ(incoming.size(), 1u);
            EXPECT_EQ(Layer::instanceOf(managedHandle).get(), incoming[0].instance.get());
        } else {
            EXPECT_EQ(fresh.factory->createdCount(), created + 1);
            EXPECT_EQ(managed->getInstances().size(), 1u);
            EXPECT_EQ(Layer::instanceOf(managedHandle).get(), managed->getActiveInstance().instance.get());
        }
        // Three devices in all across both sets, in every mode.
        EXPECT_EQ(layer.getDeviceIds().size(), 3u);
    }
}

TEST_F(DeviceLayerImplTest, AnnouncingAnUnknownTypeFails)
{
    env.start();
    EXPECT_THROW(layer.announceDeviceInstance("KA-999", "A"),
                 IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException);
    // A failed announcement leaves no device behind.
    EXPECT_TRUE(layer.getDeviceIds().empty());
    // After unregistering, even the registered type fails.
    layer.unregisterFactory("KA-408");
    EXPECT_THROW(env.announce("A"), IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException);
}

TEST_F(DeviceLayerImplTest, ManageAndUnmanageMoveDevicesAndRaiseTheirEvents)
{
    env.start();
    auto handle = env.managedOnline("A");
    EXPECT_EQ(layer.getManagedDeviceIds(), std::vector{idOf("A")});
    EXPECT_TRUE(layer.getUnmanagedDeviceIds().empty());
    EXPECT_EQ(layer.getDeviceState(idOf("A")), DeviceManagerState::InSync);
    ASSERT_EQ(events.records().size(), 2u);  // the first update, then the adoption
    expectRecord(events.records()[1], "DeviceManager.DeviceUpdate", idOf("A"));

    layer.manageDevice(idOf("A"));  // already managed: nothing
    EXPECT_EQ(events.records().size(), 2u);
    EXPECT_THROW(layer.manageDevice(idOf("nobody")), IDeviceManager::DeviceNotFoundException);

    // Online: back to the unmanaged set, the extension is told.
    events.reset();
    layer.unmanageDevice(idOf("A"));
    EXPECT_EQ(layer.getUnmanagedDeviceIds(), std::vector{idOf("A")});
    EXPECT_TRUE(layer.getManagedDeviceIds().empty());
    EXPECT_EQ(Layer::instanceOf(handle)->unmanagedNotices, std::vector<std::int32_t>{1});
    ASSERT_EQ(events.records().size(), 1u);
    expectRecord(events.records()[0], "DeviceManager.DeviceUpdate", idOf("A"));
    // The device is no longer managed, so a second unmanage throws the repository's not-found
    // exception.
    EXPECT_THROW(layer.unmanageDevice(idOf("A")), IDeviceRepository::DeviceNotFoundException);

    // Offline or virtual: forgotten.
    struct Case {
        const char* descriptor;
        InstanceState state;
    };
    // Offline and virtual devices are removed on unmanage instead of being moved, and get no
    // unmanaged notice.
    for (const Case& c : {Case{"offline", InstanceState::Offline}, Case{"virtual", InstanceState::Virtual}}) {
        SCOPED_TRACE(c.descriptor);
        auto other = Layer::instanceOf(env.managedOnline(c.descriptor));
        other->setState(c.state);
        events.reset();
        layer.unmanageDevice(idOf(c.descriptor));
        // Forgotten entirely: the device is in neither repository.
        EXPECT_TRUE(layer.findDevice(idOf(c.descriptor)).expired());
        ASSERT_EQ(events.records().size(), 1u);
        expectRecord(events.records()[0], "DeviceManager.DeviceDiscovery", idOf(c.descriptor));
        EXPECT_EQ(events.records()[0].found, 0);
        EXPECT_TRUE(other->unmanagedNotices.empty());
    }
    // Only A remains; the offline and virtual devices left no trace.
    EXPECT_EQ(layer.getDeviceIds(), std::vector{idOf("A")});
}

TEST_F(DeviceLayerImplTest, RemoveAllManagedDevicesUnmanagesEachOne)
{
    env.start();
    for (const char* name : {"A", "B", "C"}) env.managedOnline(name);
    // B is unmanaged beforehand, so removeAllManagedDevices handles only A and C; all three end up
    // unmanaged because they are online.
    layer.unmanageDevice(idOf("B"));
    layer.removeAllManagedDevices();
    EXPECT_TRUE(layer.getManagedDeviceIds().empty());
    EXPECT_EQ(layer.getUnmanagedDeviceIds().size(), 3u);
}

namespace {

// A managed device whose active instance (say, from a project) is offline while the real
// amplifier has come up as an incoming instance with other settings.
class OutOfSyncTest : public DeviceLayerImplTest {
protected:
    void SetUp() override
    {
        DeviceLayerImplTest::SetUp();
        prepare(env);
    }

    // prepare overwrites the fixture's handle and identifier members with the target layer's, so
    // the tests that use fresh layers read these members after calling it.
    void prepare(Layer& target)
    {
        target.start();
        // The first instance is created Offline and becomes the active instance of a managed
        // device.
        target.factory->setInitialState(InstanceState::Offline);
        activeHandle = target.announce("A");
        target.layer.manageDevice(idOf("A"));
        // Announcing the managed device again adds an incoming instance, NotReady until its
        // scripted update brings it Online.
        target.factory->setInitialState(InstanceState::NotReady);
        incomingHandle = target.announce("A");
        Layer::instanceOf(incomingHandle)->script({InstanceState::Online});
        // Giving the active instance other settings makes the incoming one differ from it, which
        // the assertion below expects as OutOfSync.
        Layer::instanceOf(activeHandle)->setSettings("project settings");
        target.layer.invalidateDevice(incomingHandle);
        target.drain();
        ASSERT_EQ(target.layer.getDeviceState(idOf("A")), DeviceManagerState::OutOfSync);
        formerActiveId = target.activeId("A");
        incomingId = target.layer.getDevice(idOf("A"))->getIncomingInstance().instanceId;
        // Preparation events are cleared, so each test sees only its own.
        target.events.reset();
    }

    std::shared_ptr<Common::IDeviceInstanceHandle> activeHandle;
    std::shared_ptr<Common::IDeviceInstanceHandle> incomingHandle;
    Identifier formerActiveId{};
    Identifier incomingId{};
};

}  // namespace

TEST_F(OutOfSyncTest, ResolutionZeroKeepsTheProjectsSettingsAndOneTheDevices)
{
    // Each resolution needs its own out-of-sync layer, because resolving removes that state; env
    // from SetUp is not used.
    for (const int resolution : {0, 1}) {
        SCOPED_TRACE(resolution);
        Layer fresh;
        prepare(fresh);
        auto incoming = Layer::instanceOf(incomingHandle);
        fresh.layer.resolveOutOfSync(idOf("A"), resolution);
        // Both resolutions make the incoming instance active and drop the former one. Resolution 0
        // recalls the project settings into it, while 1 keeps the device's own, empty settings.
        EXPECT_EQ(fresh.activeId("A"), incomingId);
        EXPECT_EQ(fresh.layer.getDevice(idOf("A"))->getInstances().size(), 1u);
        EXPECT_EQ(fresh.layer.getDeviceState(idOf("A")), DeviceManagerState::InSync);
        EXPECT_EQ(incoming->recalls, resolution == 0 ? 1 : 0);
        EXPECT_EQ(incoming->getSettings(), resolution == 0 ? "project settings" : "");
        const auto records = fresh.events.records();
        ASSERT_EQ(records.size(), 1u);
        expectRecord(records[0], "DeviceManager.DeviceInstanceActivation", idOf("A"));
        EXPECT_EQ(records[0].activeInstanceId, incomingId);
        EXPECT_EQ(records[0].previousInstanceId, formerActiveId);
        // The former active instance is gone, so its handle no longer locks.
        EXPECT_THROW(activeHandle->lock(), Common::IDeviceInstanceHandle::NoDeviceInstanceException);

        // Nothing left to resolve: even an unsupported resolution is a no-op.
        fresh.layer.resolveOutOfSync(idOf("A"), 2);
        EXPECT_EQ(fresh.events.records().size(), 1u);
    }
}

TEST_F(OutOfSyncTest, UnsupportedResolutionAndUnknownDevicesChangeNothing)
{
    // Resolution 2 throws a runtime_error with this exact message and leaves the device as it was.
    try {
        layer.resolveOutOfSync(idOf("A"), 2);
        ADD_FAILURE() << "resolution 2 must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported OOS resolution.");
    }
    EXPECT_EQ(layer.getDeviceState(idOf("A")), DeviceManagerState::OutOfSync);
    EXPECT_EQ(env.activeId("A"), formerActiveId);
    // An unknown identifier throws the repository's not-found exception.
    EXPECT_THROW(layer.resolveOutOfSync(idOf("nobody"), 0), IDeviceRepository::DeviceNotFoundException);

    // A failing recall leaves the device out of sync.
    Layer::instanceOf(incomingHandle)->failRecall = true;
    EXPECT_THROW(layer.resolveOutOfSync(idOf("A"), 0), std::runtime_error);
    EXPECT_EQ(env.activeId("A"), formerActiveId);
    EXPECT_TRUE(events.records().empty());
}

TEST_F(OutOfSyncTest, UnmanagingAnOutOfSyncDeviceFirstTakesTheDevicesSettings)
{
    // Unmanaging first activates the incoming instance without a recall, then reports the device
    // update.
    layer.unmanageDevice(idOf("A"));
    EXPECT_EQ(env.activeId("A"), incomingId);
    EXPECT_EQ(layer.getDeviceState(idOf("A")), DeviceManagerState::Unmanaged);
    EXPECT_EQ(events.names(),
              (std::vector<std::string>{"DeviceManager.DeviceInstanceActivation", "DeviceManager.DeviceUpdate"}));
    EXPECT_EQ(Layer::instanceOf(incomingHandle)->recalls, 0);
}

TEST_F(DeviceLayerImplTest, WorkerUpdatesDriveTheDeviceManagerEvents)
{
    env.start();
    // An unmanaged device going offline is forgotten.
    auto unmanaged = env.announce("U");
    // Two scripted states, one per update: Online for the first invalidation, Offline for the
    // second.
    Layer::instanceOf(unmanaged)->script({InstanceState::Online, InstanceState::Offline});
    layer.invalidateDevice(unmanaged);
    env.drain();
    // The second update reports Offline, which removes the unmanaged device and raises
    // DeviceDiscovery.
    layer.invalidateDevice(unmanaged);
    env.drain();
    EXPECT_TRUE(layer.findDevice(idOf("U")).expired());
    EXPECT_EQ(events.names(),
              (std::vector<std::string>{"DeviceManager.DeviceUpdate", "DeviceManager.DeviceDiscovery"}));
    // found is 0 for a lost device here and 1 for the newly created virtual device in the
    // virtual-device test.
    EXPECT_EQ(events.records()[1].found, 0);

    // A managed one stays and reports its new state.
    auto managed = env.managedOnline("M");
    events.reset();
    Layer::instanceOf(managed)->script({InstanceState::Offline});
    layer.invalidateDevice(managed);
    env.drain();
    EXPECT_EQ(layer.getDeviceState(idOf("M")), DeviceManagerState::Offline);
    ASSERT_EQ(events.names(), std::vector<std::string>{"DeviceManager.DeviceUpdate"});

    // A matching incoming instance that comes online takes over: activation, but the state
    // (offline → in sync) changes too.
    Layer::instanceOf(managed)->matchesOthers = true;
    auto incoming = env.announce("M");
    Layer::instanceOf(incoming)->script({InstanceState::Online});
    const auto before = env.activeId("M");
    events.reset();
    layer.invalidateDevice(incoming);
    env.drain();
    EXPECT_NE(env.activeId("M"), before);
    ASSERT_EQ(events.names(),
              (std::vector<std::string>{"DeviceManager.DeviceInstanceActivation", "DeviceManager.DeviceUpdate"}));
    EXPECT_EQ(events.records()[0].previousInstanceId, before);
    EXPECT_EQ(events.records()[0].activeInstanceId, env.activeId("M"));
}

TEST_F(DeviceLayerImplTest, ALostDeviceIsReportedOnce)
{
    env.start();
    auto handle = env.announce("U");
    auto device = layer.getDevice(idOf("U"));
    const IDeviceStateChangeHandler::DeviceStateInfo before{env.activeId("U"), DeviceState::InSync};
    const IDeviceStateChangeHandler::DeviceStateInfo after{env.activeId("U"), DeviceState::Offline};
    // An unmanaged device reported as going Offline is removed and reported as lost.
    layer.onDeviceStateChanged(device, before, after);
    // The second report finds the device already removed and raises no second event.
    layer.onDeviceStateChanged(device, before, after);  // a second update that had already begun
    EXPECT_EQ(events.names(), std::vector<std::string>{"DeviceManager.DeviceDiscovery"});
    // An expired device pointer is ignored without an event.
    layer.onDeviceStateChanged(std::weak_ptr<Common::IDevice>(), before, after);  // expired: ignored
    EXPECT_EQ(events.records().size(), 1u);
}

TEST_F(DeviceLayerImplTest, VirtualDevicesAreManagedAndFound)
{
    env.start();
    // Instances created from here on start Virtual.
    env.factory->setInitialState(InstanceState::Virtual);
    // A virtual device is managed as soon as it is created and is reported found.
    auto device = layer.createVirtualDevice("KA-408");
    const auto id = device->getDeviceId();
    EXPECT_EQ(layer.getManagedDeviceIds(), std::vector{id});
    EXPECT_EQ(layer.getDeviceState(id), DeviceManagerState::Virtual);
    ASSERT_EQ(events.records().size(), 1u);
    expectRecord(events.records()[0], "DeviceManager.DeviceDiscovery", id);
    EXPECT_EQ(events.records()[0].found, 1);
    // An unknown type throws and adds no device; the next checks still find only the first one.
    EXPECT_THROW(layer.createVirtualDevice("KA-999"), IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException);
    EXPECT_EQ(layer.getDevice(id), device);
    EXPECT_EQ(layer.findKnownDevice(id).lock(), device);
    EXPECT_EQ(layer.findManagedDevice(id).lock(), device);
    EXPECT_TRUE(layer.findUnmanagedDevice(id).expired());
}

TEST_F(DeviceLayerImplTest, LookupsAcrossBothRepositories)
{
    env.start();
    env.managedOnline("M");
    auto unmanaged = env.announce("U");
    // A second instance on M, so getDeviceOfInstance must also search incoming instances, not only
    // active ones.
    auto incoming = env.announce("M");

    // Managed identifiers first.
    EXPECT_EQ(layer.getDeviceIds(), (std::vector{idOf("M"), idOf("U")}));
    EXPECT_EQ(layer.getDeviceState(idOf("U")), DeviceManagerState::Unmanaged);
    EXPECT_THROW(layer.getDeviceState(idOf("nobody")), IDeviceRepository::DeviceNotFoundException);
    EXPECT_THROW(layer.getDevice(idOf("nobody")), IDeviceManager::DeviceNotFoundException);
    EXPECT_TRUE(layer.findDevice(idOf("nobody")).expired());

    // Instances are matched by raw pointer across both repositories.
    EXPECT_EQ(layer.getDeviceOfInstance(Layer::instanceOf(incoming).get()), layer.getDevice(idOf("M")));
    EXPECT_EQ(layer.getDeviceOfInstance(Layer::instanceOf(unmanaged).get()), layer.getDevice(idOf("U")));
    FakeInstance stranger("x", InstanceState::Online);
    EXPECT_THROW(layer.getDeviceOfInstance(&stranger), IDeviceManager::DeviceNotFoundException);
    // A null pointer throws like an unknown instance.
    EXPECT_THROW(layer.getDeviceOfInstance(nullptr), IDeviceManager::DeviceNotFoundException);
}

TEST_F(DeviceLayerImplTest, FindingTheDeviceOfAnInstanceDoesNotWaitForOtherDevicesLocks)
{
    // The serializer asks while holding its own device's lock; another thread holding a second
    // device's lock must not block it (the two would otherwise wait for each other).
    env.start();
    env.managedOnline("B");  // managed devices are searched first
    auto handleA = env.announce("A");
    // getLock returns B's recursive mutex, which the holder thread keeps until release is
    // signalled.
    auto lockB = layer.getDevice(idOf("B"))->getLock();

    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> guard(*lockB);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    // The lookup locks A's handle first and then asks for A's device, as the serializer would; a
    // search that took B's lock would block here.
    auto lookup = std::async(std::launch::async, [&] {
        auto lockedA = handleA->lock();
        return layer.getDeviceOfInstance(lockedA->getInstance().get());
    });
    // The five-second bound turns a deadlock into a failure; release is signalled either way, so
    // the holder thread can be joined.
    const bool finished = lookup.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    release.set_value();
    holder.join();
    ASSERT_TRUE(finished) << "getDeviceOfInstance waited for another device's lock";
    EXPECT_EQ(lookup.get(), layer.getDevice(idOf("A")));
}

TEST_F(DeviceLayerImplTest, EventHandlersMayCallBackIntoTheLayer)
{
    // Delivery never holds a repository or queue mutex: a handler reading the layer on the
    // delivering thread does not deadlock.
    env.start();
    std::vector<std::size_t> seen;
    events.onNotify = [&](const Record& record) {
        seen.push_back(layer.getDeviceIds().size());
        // findDevice is checked first because getDeviceState throws for a device that is already
        // gone, such as one reported lost.
        if (!layer.findDevice(record.deviceId).expired()) layer.getDeviceState(record.deviceId);
    };
    env.managedOnline("A");
    layer.unmanageDevice(idOf("A"));
    layer.createVirtualDevice("KA-408");
    // Four events: two from managedOnline, one update from the unmanage, one discovery for the
    // virtual device.
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(DeviceLayerImplTest, ShutdownForgetsFactoriesAndDevices)
{
    env.start();
    env.managedOnline("M");
    env.announce("U");
    layer.shutdown();
    // Shutdown empties both repositories.
    EXPECT_TRUE(layer.getDeviceIds().empty());
    // Factories are forgotten too, so the known type no longer announces.
    EXPECT_THROW(env.announce("U"), IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException);
    // The registry object is the same on each call, but it is now empty.
    EXPECT_EQ(&layer.getFactoryRegistry(), &layer.getFactoryRegistry());
    EXPECT_THROW(layer.getFactoryRegistry().findFactory("KA-408"),
                 IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException);
}

TEST_F(DeviceLayerImplTest, ComponentSettingsSelectTheLogLevel)
{
    EXPECT_EQ(layer.getName(), "DeviceLayerImpl");
    // The component keeps no stored settings or preserved state.
    EXPECT_TRUE(layer.storeSettings().empty());
    EXPECT_TRUE(layer.preserveState().empty());
    EXPECT_EQ(&layer.getDeviceManager(), static_cast<IDeviceManager*>(&layer));
    EXPECT_EQ(&layer.getStateChangeHandler(), static_cast<IDeviceStateChangeHandler*>(&layer));

    using Common::LogLevel;
    struct Case {
        const char* name;
        LogLevel enabled;   // the level selected
        bool chattierOff;   // the next more verbose level is filtered
    };
    // Names match case-sensitively: "Error" matches no name and, like "verbose", ends with Trace
    // enabled; Trace has no chattier level to check.
    const Case cases[] = {{"fatal", LogLevel::Fatal, true},   {"error", LogLevel::Error, true},
                          {"warning", LogLevel::Warning, true}, {"info", LogLevel::Info, true},
                          {"debug", LogLevel::Debug, true},   {"verbose", LogLevel::Trace, false},
                          {"Error", LogLevel::Trace, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Common::setLogLevel(LogLevel::Warning);
        layer.restoreSettings(bytes(nlohmann::json{{"log_level", c.name}}.dump()));
        EXPECT_TRUE(Common::isLogLevelEnabled(c.enabled));
        if (c.chattierOff) {
            // The test relies on each enum value plus one being the next more verbose level.
            EXPECT_FALSE(Common::isLogLevelEnabled(static_cast<LogLevel>(static_cast<int>(c.enabled) + 1)));
        }
    }

    // Empty input, a missing key and a non-object all leave the level at Warning.
    Common::setLogLevel(LogLevel::Warning);
    layer.restoreSettings({});
    layer.restoreSettings(bytes(R"({"other":1})"));
    layer.restoreSettings(bytes(R"(["log_level"])"));
    EXPECT_FALSE(Common::isLogLevelEnabled(LogLevel::Info));
    try {
        // A non-string log_level throws nlohmann's type error.
        layer.restoreSettings(bytes(R"({"log_level":4})"));
        ADD_FAILURE() << "a number must be refused";
    } catch (const nlohmann::json::type_error& e) {
        EXPECT_STREQ(e.what(), "[json.exception.type_error.302] type must be string, but is number");
    }
    // Malformed JSON throws a parse error; the failed restores leave the level unchanged.
    EXPECT_THROW(layer.restoreSettings(bytes("{")), nlohmann::json::parse_error);
    EXPECT_FALSE(Common::isLogLevelEnabled(LogLevel::Info));
}
