/*
 * Tests the de-duplicating update queue and the multi-threaded worker that drains it into a fake
 * device layer. Each case adds devices, each with fake instances, to the layer's manager. It wraps
 * a device identifier, the device's lock and one instance into a handle, pushes the handles, then
 * calls start and stop on the worker. Because stop returns only after the queue is drained, the
 * results can be checked immediately afterwards. The fake layer records every state change it is
 * told about, and LogCounter counts log records written after it was created. The cases cover
 * queue equality and listener calls, draining at stop and queue-switching rules. They also cover
 * silent drops for vanished targets, survival after a throwing update, and serialisation per
 * device.
 */
#include <gtest/gtest.h>

#include "Device.h"
#include "DeviceInstanceHandle.h"
#include "DeviceInstanceUpdateWorker.h"
#include "FakeDeviceInstance.h"
#include "FakeDeviceLayer.h"
#include "KorvoIDGenerator.h"
#include "Logger.h"
#include "LogTestSupport.h"
#include "UniqueDeviceInstanceUpdateQueue.h"

using namespace KorvoTest;
using namespace DeviceLayer;
using Common::IDevice;
using Common::Identifier;
using LogTest::LogCounter;
using LogTest::eventually;

namespace {

class UpdateTest : public ::testing::Test {
protected:
    // Lets every level through, so the worker messages counted by LogCounter are written whatever
    // level they use.
    void SetUp() override { Common::setLogLevel(Common::LogLevel::Trace); }

    // A device known to the layer, with an incoming instance that can be updated.
    std::shared_ptr<Device> addDevice(const std::string& descriptor, bool managed = false)
    {
        auto device = Device::create(factory, nullptr);
        device->setDeviceId(Common::KorvoIDGenerator::generateDeviceId(descriptor));
        layer.manager.add(device, managed);
        return device;
    }
    std::shared_ptr<DeviceInstanceHandle> handleOf(const std::shared_ptr<IDevice>& device,
                                                   const std::shared_ptr<Common::IDeviceInstance>& instance)
    {
        // All handles of one device carry that device's own lock together with its identifier.
        return std::make_shared<DeviceInstanceHandle>(device->getDeviceId(), device->getLock(), instance);
    }
    static std::shared_ptr<FakeInstance> fake(const std::shared_ptr<Common::IDeviceInstance>& instance)
    {
        // Yields null for an instance that is not a FakeInstance.
        return std::dynamic_pointer_cast<FakeInstance>(instance);
    }

    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>("KA-408");
    // What the worker needs of a device layer: devices by identifier, the managed set and a state
    // change handler that records what it is told.
    FakeDeviceLayer layer;
    std::shared_ptr<UniqueDeviceInstanceUpdateQueue> queue = std::make_shared<UniqueDeviceInstanceUpdateQueue>();
    // The second argument is the thread count: after stop, the queue-switching test expects ten ":
    // Execution exit." records.
    std::shared_ptr<DeviceInstanceUpdateWorker> worker = std::make_shared<DeviceInstanceUpdateWorker>(&layer, 10);
};

class CountingListener : public IDeviceInstanceUpdateQueue::IListener {
public:
    explicit CountingListener(IDeviceInstanceUpdateQueue& queue) : queue_(queue) {}
    // Called once for each accepted push and never for a dropped one.
    void onUpdateQueued() override
    {
        ++calls;
        // Told outside the queue's mutex: the queue may be used from here.
        EXPECT_FALSE(queue_.isEmpty());
    }
    int calls = 0;

private:
    IDeviceInstanceUpdateQueue& queue_;
};

}  // namespace

TEST_F(UpdateTest, QueueDropsHandlesEqualToQueuedOnesAndKeepsTheRestInOrder)
{
    auto device = addDevice("A");
    auto other = addDevice("B");
    // A second instance of the same device, so two handles can share a device but differ in
    // instance.
    auto incoming = device->createInstance(InstanceClassification::Incoming, Device::now()).instance;
    auto listener = std::make_shared<CountingListener>(*queue);
    queue->setListener(listener);

    auto first = handleOf(device, device->getActiveInstance().instance);
    queue->push(first);
    queue->push(handleOf(device, device->getActiveInstance().instance));  // equal: dropped
    queue->push(first);                                                    // the same object: dropped
    queue->push(handleOf(device, incoming));                               // another instance: queued
    queue->push(handleOf(other, other->getActiveInstance().instance));     // another device: queued
    queue->push(nullptr);
    // Six pushes, three accepted: the first handle, the incoming instance and the other device.
    // The equal copy, the same object again and null were all dropped.
    EXPECT_EQ(listener->calls, 3);

    // Entries come out in push order.
    EXPECT_EQ(queue->pop(), first);
    auto second = queue->pop();
    // getInstance gives a weak reference, so lock() is needed to compare it with the instance.
    EXPECT_EQ(std::dynamic_pointer_cast<DeviceInstanceHandle>(second)->getInstance().lock(), incoming);
    auto third = queue->pop();
    EXPECT_EQ(std::dynamic_pointer_cast<DeviceInstanceHandle>(third)->getDeviceId(), other->getDeviceId());
    // Popping an empty queue returns null at once.
    EXPECT_EQ(queue->pop(), nullptr);
    EXPECT_TRUE(queue->isEmpty());

    // Once popped, the same instance may be queued again.
    queue->push(first);
    EXPECT_FALSE(queue->isEmpty());
    // A popped handle no longer counts as queued, so pushing it again is accepted and the listener
    // count rises from 3 to 4.
    EXPECT_EQ(listener->calls, 4);
}

TEST_F(UpdateTest, StopReturnsOnlyAfterEveryQueuedRequestWasProcessed)
{
    std::vector<std::shared_ptr<FakeInstance>> instances;
    std::vector<std::shared_ptr<Device>> devices;
    for (int i = 0; i < 30; ++i) {
        auto device = addDevice("device " + std::to_string(i));
        devices.push_back(device);
        auto instance = fake(device->getActiveInstance().instance);
        // With 30 updates of 2 ms each over ten threads, draining takes several rounds, so an
        // early return from stop would leave updates at 0.
        instance->onUpdate = [](FakeInstance&) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
        instance->script({InstanceState::Online});
        queue->push(handleOf(device, instance));
        instances.push_back(instance);
    }
    worker->setQueue(queue);
    worker->start();
    // Stop is called right after start; the checks that follow depend on it waiting until all 30
    // requests are processed.
    worker->stop();
    EXPECT_TRUE(queue->isEmpty());
    for (const auto& instance : instances) EXPECT_EQ(instance->updates, 1);
    auto changes = layer.stateChanges();
    ASSERT_EQ(changes.size(), 30u);
    for (const auto& change : changes) {
        EXPECT_EQ(change.before.state, DeviceState::NotReady);
        EXPECT_EQ(change.after.state, DeviceState::InSync);
        // Updating the active instance changes the device state but not which instance is active.
        EXPECT_EQ(change.before.activeInstanceId, change.after.activeInstanceId);
    }

    // Stopped: requests wait until the next start.
    queue->push(handleOf(devices[0], instances[0]));
    // Gives a running worker ample time to act; the count stays at 30 because a stopped worker
    // serves nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(layer.stateChanges().size(), 30u);
    worker->start();
    // After the restart, the request queued while stopped is processed and adds a 31st change.
    EXPECT_TRUE(eventually([&] { return layer.stateChanges().size() == 31u; }));
    worker->stop();
}

TEST_F(UpdateTest, QueueCanOnlyBeSwitchedWhileStopped)
{
    // Log records are counted from here: earlier tests of this process may have written some.
    LogCounter log;
    worker->start();  // without a queue: refused
    EXPECT_EQ(log.count("Unable to start DeviceInstanceUpdateWorker without a queue."), 1);
    worker->setQueue(queue);
    worker->start();
    // The second start is refused with a log record only; one "Start" record appears for the three
    // calls.
    worker->start();
    EXPECT_EQ(log.count("DeviceInstanceUpdateWorker already started."), 1);
    EXPECT_EQ(log.count("Start DeviceInstanceUpdateWorker."), 1);
    try {
        // Replacing the queue of a running worker throws std::runtime_error with the message
        // checked below.
        worker->setQueue(std::make_shared<UniqueDeviceInstanceUpdateQueue>());
        ADD_FAILURE() << "setQueue while running must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Switching queues while running is not supported!");
    }

    // The running worker still serves its queue, with ten threads that each said goodbye.
    auto device = addDevice("A");
    queue->push(handleOf(device, device->getActiveInstance().instance));
    EXPECT_TRUE(eventually([&] { return layer.stateChanges().size() == 1u; }));
    worker->stop();
    // One exit record per thread, ten in all, written before stop returned.
    EXPECT_EQ(log.count(": Execution exit."), 10);

    auto second = std::make_shared<UniqueDeviceInstanceUpdateQueue>();
    // Once stopped, the queue may be switched, and the restarted worker serves the new one.
    worker->setQueue(second);
    second->push(handleOf(device, device->getActiveInstance().instance));
    worker->start();
    EXPECT_TRUE(eventually([&] { return layer.stateChanges().size() == 2u; }));
    worker->stop();
}

TEST_F(UpdateTest, RequestsForVanishedDevicesOrInstancesAreDroppedWithoutAnyChangeReported)
{
    auto device = addDevice("A");
    auto incoming = device->createInstance(InstanceClassification::Incoming, Device::now()).instance;
    // The handle is made before the instance is removed, so it points at an instance the device no
    // longer lists.
    auto removedInstance = handleOf(device, incoming);
    device->removeInstance(incoming);
    // Keeping this pointer stops the weak reference in the handle from expiring, so the request is
    // dropped because the device lacks the instance, not because it expired.
    auto stillAlive = fake(incoming);  // the extension still holds it, the device does not
    incoming.reset();

    auto gone = addDevice("B");
    auto unknownDevice = handleOf(gone, gone->getActiveInstance().instance);
    // Removing the device from the manager makes the lookup by identifier fail.
    layer.manager.forget(gone->getDeviceId());

    auto expired = addDevice("C");
    // Created with a timestamp of 1 rather than now(); the test expects removeInactiveInstances to
    // discard it and let the weak reference expire.
    auto expiredHandle = handleOf(expired, expired->createInstance(InstanceClassification::Incoming, 1).instance);
    expired->removeInactiveInstances();

    for (const auto& handle : {removedInstance, unknownDevice, expiredHandle}) queue->push(handle);
    // Created just before the worker starts, so only records about these three requests are
    // counted.
    LogCounter log;
    worker->setQueue(queue);
    worker->start();
    worker->stop();
    EXPECT_TRUE(layer.stateChanges().empty());
    // The instance still in memory was never updated, because its device no longer owns it.
    EXPECT_EQ(stillAlive->updates, 0);
    EXPECT_EQ(log.count("Dropping device instance update"), 0);  // dropped silently
}

TEST_F(UpdateTest, AFailingUpdateIsLoggedAndTheThreadCarriesOn)
{
    worker = std::make_shared<DeviceInstanceUpdateWorker>(&layer, 1);  // one thread, so it must survive
    auto failing = addDevice("A");
    // Every update of this instance throws.
    fake(failing->getActiveInstance().instance)->onUpdate = [](FakeInstance&) { throw std::runtime_error("boom"); };
    auto healthy = addDevice("B");
    auto healthyInstance = fake(healthy->getActiveInstance().instance);
    healthyInstance->script({InstanceState::Online});

    LogCounter log;
    queue->push(handleOf(failing, failing->getActiveInstance().instance));
    // The healthy request waits behind the failing one; the single thread reaches it only if it
    // survived the exception.
    queue->push(handleOf(healthy, healthyInstance));
    worker->setQueue(queue);
    worker->start();
    worker->stop();
    EXPECT_EQ(healthyInstance->updates, 1);
    ASSERT_EQ(layer.stateChanges().size(), 1u);
    EXPECT_EQ(layer.stateChanges()[0].deviceId, healthy->getDeviceId());
    // The caught exception's message is appended to the drop record.
    EXPECT_EQ(log.count("Dropping device instance update: boom"), 1);
}

TEST_F(UpdateTest, UpdatesOfOneDeviceNeverOverlapThoseOfDifferentDevicesDo)
{
    auto first = addDevice("A");
    auto second = addDevice("B");
    std::atomic<int> insideFirst{0};
    std::atomic<int> maxInsideFirst{0};
    std::atomic<int> insideAny{0};
    std::atomic<int> maxInsideAny{0};
    // Increments the counter and raises the maximum: on failure, compare_exchange_weak reloads
    // seen, so the loop ends once the maximum is at least now.
    auto track = [&](std::atomic<int>& inside, std::atomic<int>& maximum) {
        const int now = ++inside;
        int seen = maximum.load();
        while (now > seen && !maximum.compare_exchange_weak(seen, now)) {
        }
    };
    auto slowUpdate = [&](bool ofFirst) {
        // ofFirst is copied because it belongs to the outer lambda, which has returned before the
        // update runs; the counters are shared by reference.
        return [&, ofFirst](FakeInstance&) {
            if (ofFirst) track(insideFirst, maxInsideFirst);
            track(insideAny, maxInsideAny);
            // 30 ms keeps each update running long enough that concurrent updates would overlap.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            --insideAny;
            if (ofFirst) --insideFirst;
        };
    };
    // Two instances of the first device, one of the second.
    auto firstActive = fake(first->getActiveInstance().instance);
    auto firstIncoming = fake(first->createInstance(InstanceClassification::Incoming, Device::now()).instance);
    auto secondActive = fake(second->getActiveInstance().instance);
    firstActive->onUpdate = slowUpdate(true);
    firstIncoming->onUpdate = slowUpdate(true);
    secondActive->onUpdate = slowUpdate(false);

    queue->push(handleOf(first, firstActive));
    queue->push(handleOf(first, firstIncoming));
    queue->push(handleOf(second, secondActive));
    worker->setQueue(queue);
    worker->start();
    worker->stop();
    // The two instances of the first device never ran at the same time, although ten threads were
    // free.
    EXPECT_EQ(maxInsideFirst, 1);
    // The second device's update did overlap one of the first device's, so devices are not
    // serialised against each other.
    EXPECT_EQ(maxInsideAny, 2);
}
