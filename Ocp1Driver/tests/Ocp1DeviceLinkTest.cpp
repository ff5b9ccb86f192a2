/*
 * Drives a DeviceLink against the in-process FakeDevice and checks what reaches the snapshot, the
 * listener and the device. The fixture runs the io_context on its own thread, which a work guard
 * keeps open. It routes every listener callback through HostQueue, so RecordingListener can count
 * any callback that arrives on another thread. Each test builds links with makeLink, which also
 * points the listener at the newest link's snapshot. TearDown stops every link, drops the guard
 * and requires the io_context to run out, so a link that leaves a socket or timer behind fails the
 * test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "Ocp1DeviceLink.h"
#include "Ocp1FakeDevice.h"
#include "Ocp1ScriptedPeer.h"
#include "Ocp1Writer.h"

using namespace Ocp1;
using namespace Ocp1Test;
using namespace std::chrono_literals;

namespace {

// The owner's host thread: runs what it is given in order, never on the io thread.
class HostQueue {
public:
    // thread_ is declared last, so the mutex, condition variable and queue exist before run()
    // starts on the new thread.
    HostQueue() : thread_([this] { run(); }) {}
    // Sets done_ and joins. run() returns as soon as it sees done_, so tasks still queued at that
    // point are dropped rather than run.
    ~HostQueue()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(mutex_);
            // After shutdown a posted task is discarded without running.
            if (done_) return;
            tasks_.push_back(std::move(task));
        }
        wake_.notify_all();
    }

    std::thread::id id() const { return thread_.get_id(); }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return done_ || !tasks_.empty(); });
            if (done_) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // The lock is released while the task runs, so the task itself, or another thread, can
            // post without deadlocking.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool done_ = false;
    std::thread thread_;
};

// What the link told its listener: states, identities and replacements as one log, and every
// property change with what the snapshot held for it when the listener heard of it.
class RecordingListener : public DeviceLinkListener {
public:
    struct Change {
        PropertyChange change;
        std::optional<PropertyState> inSnapshot;
    };

    // Read from the callback thread on every property change, so it must be set before any
    // notification can arrive; makeLink overwrites it with the newest link's snapshot.
    std::shared_ptr<const TreeSnapshot> snapshot;  // set before the link starts
    std::thread::id hostThread;

    void onIdentity(const DeviceIdentity& identity) override { record("identity:" + identity.descriptor); }
    void onStateChanged(LinkState state) override { record("state:" + std::string(describe(state))); }
    void onDeviceReplaced(const DeviceIdentity& previous, const DeviceIdentity& current) override
    {
        record("replaced:" + previous.descriptor + ">" + current.descriptor);
    }
    void onPropertyChanged(const PropertyChange& change) override
    {
        // Looked up at the moment of the callback, before the lock is taken, so inSnapshot records
        // whether the link had already applied the change when it told the listener.
        auto state = snapshot->property(change.emitter, change.property);
        std::lock_guard lock(mutex_);
        checkThread();
        changes_.push_back({change, std::move(state)});
        changed_.notify_all();
    }

    std::vector<std::string> log() const
    {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::vector<Change> changes() const
    {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    std::size_t offHost() const
    {
        std::lock_guard lock(mutex_);
        return offHost_;
    }
    // Waits (up to kPatience) until the log holds this entry count times.
    bool waitForLog(const std::string& entry, std::size_t count = 1) const
    {
        std::unique_lock lock(mutex_);
        // Counting occurrences lets a test wait for the second "state:online" after a reconnect,
        // not just the first one already in the log.
        return changed_.wait_for(lock, kPatience,
                                 [&] { return std::size_t(std::count(log_.begin(), log_.end(), entry)) >= count; });
    }
    bool waitForChanges(std::size_t count) const
    {
        std::unique_lock lock(mutex_);
        // changes_ only grows, so a test can wait for each new notification by asking for a count
        // one higher each time.
        return changed_.wait_for(lock, kPatience, [&] { return changes_.size() >= count; });
    }

private:
    void record(std::string entry)
    {
        std::lock_guard lock(mutex_);
        checkThread();
        log_.push_back(std::move(entry));
        changed_.notify_all();
    }
    void checkThread()
    {
        // A callback off the host thread is counted here rather than failed, and TearDown requires
        // the total to be zero.
        if (std::this_thread::get_id() != hostThread) ++offHost_;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> log_;
    std::vector<Change> changes_;
    std::size_t offHost_ = 0;
};

// Encodes the tail of a PropertyChanged payload as FakeDevice::notify takes it: the value in its
// wire form, then the change type as one byte.
Bytes valueAndChangeType(const PropertyValue& value, PropertyChangeType type)
{
    Writer w;
    writeValue(w, value);
    w.u8(static_cast<std::uint8_t>(type));
    return w.take();
}

// The fake device's tree as the snapshot must show it, written out by hand.
struct ExpectedObject {
    ONo ono;
    const char* path;
    ONo owner;
    ClassKind kind;
    std::vector<ONo> members;
};
// Order matters: expectFakeTree compares objects() index by index. The list therefore gives the
// root and its subtree depth first, then the managers; paths join roles with dots, and owner 0
// marks top-level objects.
const std::vector<ExpectedObject>& fakeTree()
{
    using F = FakeDevice;
    static const std::vector<ExpectedObject> tree{
        {100, "Dev", 0, ClassKind::Block, {F::kChannels, F::kTemperature}},
        {F::kChannels, "Dev.Channels", 100, ClassKind::Block, {F::kChannel0}},
        {F::kChannel0, "Dev.Channels.0", F::kChannels, ClassKind::Block, {F::kGain, F::kMute}},
        {F::kGain, "Dev.Channels.0.Gain", F::kChannel0, ClassKind::Gain, {}},
        {F::kMute, "Dev.Channels.0.Mute", F::kChannel0, ClassKind::BooleanActuator, {}},
        {F::kTemperature, "Dev.Temperature", 100, ClassKind::TemperatureSensor, {}},
        {1, "DeviceManager", 0, ClassKind::DeviceManager, {}},
        {3, "FirmwareManager", 0, ClassKind::FirmwareManager, {}},
        {4, "SubscriptionManager", 0, ClassKind::SubscriptionManager, {}},
        {5, "PowerManager", 0, ClassKind::PowerManager, {}},
    };
    return tree;
}

void expectFakeTree(const TreeSnapshot& snapshot)
{
    const auto objects = snapshot.objects();
    ASSERT_EQ(objects.size(), fakeTree().size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const ExpectedObject& expected = fakeTree()[i];
        SCOPED_TRACE(expected.path);
        EXPECT_EQ(objects[i].ono, expected.ono);
        EXPECT_EQ(objects[i].path, expected.path);
        EXPECT_EQ(objects[i].owner, expected.owner);
        EXPECT_EQ(objects[i].kind, expected.kind);
        EXPECT_EQ(objects[i].members, expected.members);
        // Checks the path index as well as the ordered list, so both lookups agree on every
        // object.
        const auto byPath = snapshot.objectByPath(expected.path);
        ASSERT_TRUE(byPath);
        EXPECT_EQ(byPath->ono, expected.ono);
    }
}

class Ocp1DeviceLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // io_.run() returns only once the work guard is gone and no link has work pending. ioDone_
        // then lets expectIoRunsOut observe that with a timeout instead of a blocking join.
        ioThread_ = std::thread([this] {
            io_.run();
            ioDone_.set_value();
        });
        // Every listener callback is expected on host_'s thread, because makeLink posts them
        // there.
        listener_->hostThread = host_.id();
    }

    void TearDown() override
    {
        // Every link is stopped before the guard is dropped, including ones a test already
        // stopped; any socket or timer still left would keep io_.run() from returning.
        for (auto& link : links_) link->stop();
        expectIoRunsOut();
        ioThread_.join();
        EXPECT_EQ(listener_->offHost(), 0u) << "listener callbacks ran off the host thread";
    }

    // Without the work guard the io context ends once nothing is left: no connection, no timer.
    void expectIoRunsOut()
    {
        // A test may call this before TearDown does. The guard is then already gone, and returning
        // early also avoids a second get_future on ioDone_, which std::promise rejects with an
        // exception.
        if (!work_) return;
        work_.reset();
        if (ioDone_.get_future().wait_for(kPatience) != std::future_status::ready) {
            ADD_FAILURE() << "the io context still had work after every link was stopped";
            // Forced to stop so that ioThread_.join() in TearDown does not hang.
            io_.stop();
        }
    }

    std::shared_ptr<DeviceLink> makeLink(std::uint16_t port, std::chrono::milliseconds fetchTimeout = 2000ms)
    {
        options_.host = "127.0.0.1";
        options_.port = port;
        options_.fetchTimeout = fetchTimeout;
        // Short reconnect delays, 50 to 400 ms, so the reconnection tests finish quickly.
        options_.reconnectMin = 50ms;
        options_.reconnectMax = 400ms;
        // Listener callbacks are handed to host_ rather than run on the io thread;
        // RecordingListener counts any that are not.
        options_.post = [this](std::function<void()> task) { host_.post(std::move(task)); };
        links_.push_back(DeviceLink::create(io_, options_, listener_));
        // The shared listener follows the newest link, so a test that makes several links reads
        // each one's snapshot in turn.
        listener_->snapshot = links_.back()->snapshot();
        return links_.back();
    }

    // A link that has fetched the fake device and is Online.
    std::shared_ptr<DeviceLink> online()
    {
        auto link = makeLink(device_.port());
        link->start();
        EXPECT_TRUE(listener_->waitForLog("state:online"));
        return link;
    }

    static std::future<Reply> call(DeviceLink& link, ONo target, MethodID method, Session::Clock::time_point deadline)
    {
        // Shared, so the callback keeps the promise alive until it sets the reply, even after this
        // function has returned.
        auto reply = std::make_shared<std::promise<Reply>>();
        link.call(target, method, 0, {}, deadline, [reply](Reply r) { reply->set_value(std::move(r)); });
        return reply->get_future();
    }

    static Status statusOf(std::future<Reply>& reply)
    {
        // A missing reply fails the test but still returns a status, so the caller's EXPECT_EQ
        // fails instead of blocking forever in get().
        if (reply.wait_for(kPatience) != std::future_status::ready) {
            ADD_FAILURE() << "no reply";
            return 0xFF;
        }
        return reply.get().status;
    }

    // Declared first, so it is destroyed after the links, guard and threads that use it.
    boost::asio::io_context io_;
    // Optional, so expectIoRunsOut can drop the guard and let io_.run() return once the links have
    // no work left.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
    std::promise<void> ioDone_;
    std::thread ioThread_;
    HostQueue host_;
    FakeDevice device_;
    std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
    LinkOptions options_;
    std::vector<std::shared_ptr<DeviceLink>> links_;
};

}  // namespace

TEST_F(Ocp1DeviceLinkTest, ConnectingFetchesTheTreeRolesAndValuesInOrderAndSubscribesToEveryObject)
{
    auto link = online();
    // The identity arrives between NotReady and Online, so the listener learns which device it is
    // before being told the link is online.
    EXPECT_EQ(listener_->log(), (std::vector<std::string>{"state:notready", "identity:SN-A", "state:online"}));
    EXPECT_EQ(link->state(), LinkState::Online);
    EXPECT_EQ(link->identity(), (DeviceIdentity{"SN-A", {"Korvo Test", "FA-1", "1.0.0"}, "SN-A"}));

    const auto snapshot = link->snapshot();
    expectFakeTree(*snapshot);
    // The root block's class comes from the device, with its version.
    EXPECT_EQ(snapshot->object(100)->classIdentification, (ClassIdentification{{1, 1, 3}, 2}));

    struct Value {
        ONo ono;
        PropertyID property;
        PropertyValue value;
        std::optional<PropertyValue> minimum;
        std::optional<PropertyValue> maximum;
    };
    // Minimum and maximum come from getters that answer three floats, as for gain: value -6,
    // minimum -80, maximum 0. Values answered with one parameter have neither.
    const Value values[] = {
        {FakeDevice::kGain, {4, 1}, -6.0f, -80.0f, 0.0f},
        {FakeDevice::kMute, {5, 1}, true, {}, {}},
        {FakeDevice::kTemperature, {3, 1}, std::uint8_t{1}, {}, {}},
        {FakeDevice::kTemperature, {4, 1}, 41.5f, -20.0f, 120.0f},
        {1, {3, 2}, std::string("SN-A"), {}, {}},
        {1, {3, 3}, ModelDescription{"Korvo Test", "FA-1", "1.0.0"}, {}, {}},
        {1, {3, 4}, std::string("Stage Left"), {}, {}},
        {3, {3, 1}, std::vector<Version>{{2, 1, 7, 0}}, {}, {}},
        {5, {3, 1}, std::uint8_t{1}, {}, {}},
    };
    for (const Value& v : values) {
        SCOPED_TRACE(std::to_string(v.ono) + " " + std::to_string(v.property.defLevel) + "." +
                     std::to_string(v.property.propertyIndex));
        const auto state = snapshot->property(v.ono, v.property);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->value, v.value);
        EXPECT_EQ(state->minimum.optional(), v.minimum);
        EXPECT_EQ(state->maximum.optional(), v.maximum);
        EXPECT_FALSE(state->stale);
    }
    // The device does not implement a block's GetType.
    EXPECT_FALSE(snapshot->property(100, {3, 1}));
    // The gain object has no getter for 2.3, so the fake answers NotImplemented and the snapshot
    // holds nothing for it.
    EXPECT_FALSE(snapshot->property(FakeDevice::kGain, {2, 3}));

    // The steps in their order: identity, tree, managers, roles, values, subscriptions.
    const FakeDevice::Connection seen = device_.connection(0);
    // Maps each call the device saw to its phase; any call not matched is a value read, phase 4.
    // is_sorted then shows the phases never interleave, and the set check shows each phase
    // happened at least once.
    const auto stepOf = [](ONo target, MethodID m) {
        if (target == 1 && m == MethodID{3, 3}) return 0;
        if (target == 1 && m == MethodID{3, 6}) return 0;
        if (target == 100 && (m == MethodID{3, 6} || m == MethodID{1, 1})) return 1;
        if (target == 1 && m == MethodID{3, 19}) return 2;
        if (m == MethodID{1, 5}) return 3;
        if (target == 4 && m == MethodID{3, 1}) return 5;
        return 4;
    };
    std::vector<int> steps;
    std::set<ONo> roleAsked;
    for (const auto& [target, method] : seen.calls) {
        steps.push_back(stepOf(target, method));
        // Every object, managers included, must be asked its role.
        if (method == MethodID{1, 5}) roleAsked.insert(target);
    }
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_EQ(std::set<int>(steps.begin(), steps.end()), (std::set<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(roleAsked, device_.objectNumbers());

    std::set<ONo> subscribed;
    for (const FakeDevice::Subscription& s : seen.subscriptions) {
        subscribed.insert(s.event.emitterONo);
        EXPECT_EQ(s.event.eventID, kPropertyChangedEvent);
        EXPECT_EQ(s.subscriber, options_.subscriber);
        EXPECT_TRUE(s.context.empty());
        EXPECT_EQ(s.deliveryMode, 1);
        EXPECT_TRUE(snapshot->object(s.event.emitterONo)->subscribed);
    }
    EXPECT_EQ(subscribed, device_.objectNumbers());
    // Equal sizes show no object was subscribed twice.
    EXPECT_EQ(seen.subscriptions.size(), subscribed.size());
}

TEST_F(Ocp1DeviceLinkTest, WithoutGetMembersRecursiveTheTreeIsReadBlockByBlock)
{
    std::size_t links = 0;
    // Both statuses must make the link fall back to asking block by block.
    for (Status status : {StatusCode::NotImplemented, StatusCode::BadMethod}) {
        SCOPED_TRACE("GetMembersRecursive answers " + std::to_string(status));
        FakeDevice device;
        // In the fake, 3.6 on a block answers the recursive member list, so overriding it on the
        // root forces the fallback.
        device.setStatus(100, {3, 6}, status);
        auto link = makeLink(device.port());
        link->start();
        // listener_ is shared across iterations, so the n-th link's arrival is the n-th
        // "state:online".
        ASSERT_TRUE(listener_->waitForLog("state:online", ++links));
        expectFakeTree(*link->snapshot());

        std::vector<ONo> askedForMembers;
        for (const auto& [target, method] : device.connection(0).calls) {
            if (method == MethodID{3, 5}) askedForMembers.push_back(target);
        }
        // The fallback asks 3.5 of each block in depth-first order: the root, the channel block,
        // then channel 0.
        EXPECT_EQ(askedForMembers, (std::vector<ONo>{100, FakeDevice::kChannels, FakeDevice::kChannel0}));
        // Stopped before this iteration's device is destroyed at the end of the loop body.
        link->stop();
    }
}

TEST_F(Ocp1DeviceLinkTest, ANotificationUpdatesTheSnapshotBeforeTheListenerHearsOfIt)
{
    auto link = online();
    struct Case {
        const char* name;
        bool targetIsEmitter;  // some devices write the emitter's ONo, others the subscriber's
        ONo emitter;
        PropertyID property;
        Bytes valueAndChangeType;
        PropertyChangeType changeType;
        std::optional<PropertyValue> value;  // as the listener gets it
        // The property in the snapshot, as the listener finds it; none when not held.
        std::optional<PropertyValue> current, minimum;
    };
    // Cases run in order and build on each other: the minimum case expects the current value -12
    // left by the first gain case.
    const Case cases[] = {
        {"gain, to the emitter", true, FakeDevice::kGain, {4, 1},
         valueAndChangeType(-12.0f, PropertyChangeType::CurrentChanged), PropertyChangeType::CurrentChanged, -12.0f,
         -12.0f, -80.0f},
        {"mute, to the subscriber", false, FakeDevice::kMute, {5, 1},
         valueAndChangeType(false, PropertyChangeType::CurrentChanged), PropertyChangeType::CurrentChanged, false,
         false, std::nullopt},
        {"gain minimum", false, FakeDevice::kGain, {4, 1}, valueAndChangeType(-60.0f, PropertyChangeType::MinChanged),
         PropertyChangeType::MinChanged, -60.0f, -12.0f, -60.0f},
        {"a property we do not know", true, FakeDevice::kGain, {9, 9}, {0x12, 0x34, 0x01},
         PropertyChangeType::CurrentChanged, std::nullopt, std::nullopt, std::nullopt},
    };
    std::size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_.notify(c.emitter, c.property, c.valueAndChangeType, c.targetIsEmitter);
        ASSERT_TRUE(listener_->waitForChanges(++count));
        const RecordingListener::Change heard = listener_->changes().back();
        EXPECT_EQ(heard.change.emitter, c.emitter);
        EXPECT_EQ(heard.change.property, c.property);
        EXPECT_EQ(heard.change.changeType, c.changeType);
        EXPECT_EQ(heard.change.value, c.value);
        // A property the snapshot does not hold still reaches the listener, with no decoded value
        // and version 0.
        if (!c.current) {
            EXPECT_FALSE(heard.inSnapshot);
            EXPECT_EQ(heard.change.version, 0u);
            continue;
        }
        ASSERT_TRUE(heard.inSnapshot);
        EXPECT_EQ(heard.inSnapshot->value, c.current);
        EXPECT_EQ(heard.inSnapshot->minimum.optional(), c.minimum);
        // The change carries the same version that the snapshot entry already holds.
        EXPECT_EQ(heard.inSnapshot->version, heard.change.version);
    }
}

TEST_F(Ocp1DeviceLinkTest, ALostConnectionGoesOfflineAndComesBackWithEverySubscriptionMadeAgain)
{
    auto link = online();
    // The fake keeps its port, so the link reconnects to the same listener and the device records
    // a second connection.
    device_.dropConnection();
    ASSERT_TRUE(listener_->waitForLog("state:online", 2));
    EXPECT_EQ(listener_->log(), (std::vector<std::string>{"state:notready", "identity:SN-A", "state:online",
                                                          "state:offline", "state:notready", "identity:SN-A",
                                                          "state:online"}));
    ASSERT_EQ(device_.connectionCount(), 2u);
    std::set<ONo> resubscribed;
    for (const auto& s : device_.connection(1).subscriptions) resubscribed.insert(s.event.emitterONo);
    EXPECT_EQ(resubscribed, device_.objectNumbers());
    expectFakeTree(*link->snapshot());

    // Notifications of the new connection reach the snapshot.
    device_.notify(FakeDevice::kGain, {4, 1}, valueAndChangeType(-3.0f, PropertyChangeType::CurrentChanged), true);
    // No change was heard before this one, so it must come through the new connection's
    // subscriptions.
    ASSERT_TRUE(listener_->waitForChanges(1));
    EXPECT_EQ(link->snapshot()->property(FakeDevice::kGain, {4, 1})->value, PropertyValue(-3.0f));
}

TEST_F(Ocp1DeviceLinkTest, ADifferentSerialAtTheAddressIsReportedAsAReplacedDevice)
{
    auto link = online();
    // serve reads serial_ on every serial query, so the new serial shows up in the identity query
    // that the drop forces.
    device_.setSerial("SN-B");
    device_.dropConnection();
    ASSERT_TRUE(listener_->waitForLog("state:online", 2));
    // The replacement is reported before the new identity, and both come after NotReady.
    EXPECT_EQ(listener_->log(), (std::vector<std::string>{"state:notready", "identity:SN-A", "state:online",
                                                          "state:offline", "state:notready", "replaced:SN-A>SN-B",
                                                          "identity:SN-B", "state:online"}));
    EXPECT_EQ(link->identity()->serialNumber, "SN-B");
    EXPECT_EQ(link->snapshot()->property(1, {3, 2})->value, PropertyValue(std::string("SN-B")));
    expectFakeTree(*link->snapshot());
}

TEST_F(Ocp1DeviceLinkTest, ADeviceWithoutASerialNumberIsKnownByItsAddress)
{
    // Refusing the serial query makes the link fall back to a descriptor built from the host and
    // port.
    device_.setStatus(1, {3, 3}, StatusCode::NotImplemented);
    auto link = online();
    const std::string address = "ocp1:127.0.0.1:" + std::to_string(device_.port());
    EXPECT_EQ(listener_->log(), (std::vector<std::string>{"state:notready", "identity:" + address, "state:online"}));
    EXPECT_EQ(link->identity()->serialNumber, "");
}

TEST_F(Ocp1DeviceLinkTest, AFetchTheDeviceStopsAnsweringEndsTheConnectionAndALaterOneCompletes)
{
    // Commands go unanswered while KeepAlives are still echoed, so only the 300 ms fetch timeout
    // can end this connection.
    device_.setAnswering(false);
    auto link = makeLink(device_.port(), 300ms);
    link->start();
    ASSERT_TRUE(listener_->waitForLog("state:offline"));
    // Answering resumes once the first connection has gone offline; a later attempt then
    // completes.
    device_.setAnswering(true);
    ASSERT_TRUE(listener_->waitForLog("state:online"));
    // Never Online, nor even identified, on the connection that did not answer.
    const auto log = listener_->log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "state:notready");
    EXPECT_EQ(log[1], "state:offline");
    EXPECT_EQ(std::count(log.begin(), log.end(), "identity:SN-A"), 1);
    // At least two connections, because retry timing may add more before answering resumes.
    EXPECT_GE(device_.connectionCount(), 2u);
    expectFakeTree(*link->snapshot());
}

TEST_F(Ocp1DeviceLinkTest, CallsToADeviceThatStopsAnsweringTimeOutWithoutHoldingUpTheIoThread)
{
    auto link = online();
    // A proxy's call goes through as the device answers it.
    EXPECT_EQ(link->callAndWait(FakeDevice::kGain, {4, 1}, 0, {}, Session::Clock::now() + kPatience),
              (Reply{StatusCode::OK, 3, FakeDevice::floats({-6.0f, -80.0f, 0.0f}).parameters}));

    device_.setAnswering(false);
    // This call stays pending, because its deadline of kPatience outlasts the checks below.
    auto pending = call(*link, FakeDevice::kGain, {4, 1}, Session::Clock::now() + kPatience);
    // A short deadline ends in Timeout even though the device never answers.
    EXPECT_EQ(link->callAndWait(FakeDevice::kGain, {4, 1}, 0, {}, Session::Clock::now() + 200ms).status,
              StatusCode::Timeout);

    // The io thread goes on with other work while a call waits, and refuses to wait itself.
    std::promise<bool> refused;
    // Runs on the io thread; getting a result at all shows that the io thread stays free while the
    // calls above wait.
    boost::asio::post(io_, [&] {
        try {
            link->callAndWait(FakeDevice::kGain, {4, 1}, 0, {}, Session::Clock::now() + kPatience);
            refused.set_value(false);
        } catch (const BlockingCallOnIoThread&) {
            refused.set_value(true);
        }
    });
    auto probe = refused.get_future();
    ASSERT_EQ(probe.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(probe.get());
    // Still pending: neither the refused call nor the timeout ended it.
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
    // Unanswered calls do not take the link Offline, and the snapshot stays readable.
    EXPECT_EQ(link->state(), LinkState::Online);
    EXPECT_EQ(link->snapshot()->objectByPath("Dev.Channels.0.Gain")->ono, FakeDevice::kGain);

    link->stop();
    // Stopping answers the pending call with ProcessingFailed instead of leaving it to its
    // deadline.
    EXPECT_EQ(statusOf(pending), StatusCode::ProcessingFailed);
}

TEST_F(Ocp1DeviceLinkTest, StopAnswersPendingCallsWithProcessingFailedAndLeavesNothingRunning)
{
    auto link = online();
    device_.setAnswering(false);
    // Counting from here shows when both new commands have reached the device.
    const std::size_t before = device_.connection(0).calls.size();
    auto pending = call(*link, FakeDevice::kGain, {4, 1}, Session::Clock::now() + kPatience);
    auto waiting = std::async(std::launch::async, [&] {
        return link->callAndWait(FakeDevice::kMute, {5, 1}, 0, {}, Session::Clock::now() + kPatience).status;
    });
    // Waiting until the device has seen both commands ensures stop finds both of them pending.
    ASSERT_TRUE(device_.waitFor([&](const auto& connections) { return connections[0].calls.size() == before + 2; }));

    link->stop();
    EXPECT_EQ(statusOf(pending), StatusCode::ProcessingFailed);
    ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(waiting.get(), StatusCode::ProcessingFailed);
    auto later = call(*link, FakeDevice::kGain, {4, 1}, Session::Clock::now() + kPatience);
    EXPECT_EQ(statusOf(later), StatusCode::ProcessingFailed);
    // No timer, no connection left behind.
    expectIoRunsOut();
    EXPECT_EQ(listener_->log().back(), "state:online") << "no callback after stop";
}

TEST_F(Ocp1DeviceLinkTest, WithoutAConnectionCallsFailAtOnceAndTheLinkKeepsTrying)
{
    std::uint16_t port = 0;
    ::close(listenOnLoopback(1, port));  // a port nobody listens on
    auto link = makeLink(port);
    link->start();
    auto reply = call(*link, FakeDevice::kGain, {4, 1}, Session::Clock::now() + kPatience);
    // The reply is given within the call itself, since there is no connection to send on.
    ASSERT_EQ(reply.wait_for(0s), std::future_status::ready) << "given at once";
    EXPECT_EQ(reply.get().status, StatusCode::DeviceError);
    EXPECT_EQ(link->callAndWait(FakeDevice::kGain, {4, 1}, 0, {}, Session::Clock::now() + kPatience).status,
              StatusCode::DeviceError);
    EXPECT_EQ(link->state(), LinkState::Offline);
    EXPECT_TRUE(link->snapshot()->empty());
    // TearDown stops it while it waits to try again: the io context must still run out.
}

TEST_F(Ocp1DeviceLinkTest, NotificationsStreamWhileOtherThreadsReadTheSnapshot)
{
    auto link = online();
    const auto snapshot = link->snapshot();
    // Gain is set to 1, 2, ... 300 in turn, alternating the two target forms.
    constexpr int kChanges = 300;
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    const auto reader = [&] {
        // Starts at the fetched value -6, so each read must be equal or higher.
        float last = -6.0f;
        while (!done) {
            const auto gain = snapshot->property(FakeDevice::kGain, {4, 1});
            // An absent property reads as -1000, which counts as a fault once any value has been
            // seen.
            const float now = gain && gain->value ? std::get<float>(*gain->value) : -1000.0f;
            if (now < last) ++faults;  // values only go up, and updates arrive in order
            last = now;
            const auto members = snapshot->members(FakeDevice::kChannel0);
            // The tree must stay whole while values change.
            if (!members || members->size() != 2 || !snapshot->objectByPath("Dev.Channels.0.Mute")) ++faults;
        }
    };
    std::thread readers[] = {std::thread(reader), std::thread(reader)};
    for (int i = 1; i <= kChanges; ++i) {
        device_.notify(FakeDevice::kGain, {4, 1},
                       valueAndChangeType(static_cast<float>(i), PropertyChangeType::CurrentChanged), i % 2 == 0);
    }
    const bool all = listener_->waitForChanges(kChanges);
    // Readers are stopped and joined before the ASSERT, since returning early with joinable
    // std::threads would call std::terminate.
    done = true;
    for (auto& t : readers) t.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(faults, 0);
    const auto changes = listener_->changes();
    for (int i = 0; i < kChanges; ++i) {
        ASSERT_EQ(changes[i].change.value, PropertyValue(static_cast<float>(i + 1))) << "in order";
    }
    EXPECT_EQ(snapshot->property(FakeDevice::kGain, {4, 1})->value, PropertyValue(static_cast<float>(kChanges)));
}
