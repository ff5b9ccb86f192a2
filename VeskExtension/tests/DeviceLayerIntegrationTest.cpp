// The extension with the real device layer and subscription manager: discovery into devices,
// object events through the subscription manager, the amplifiers' behaviour, and devices of a
// recalled project meeting their amplifiers (offline, in sync, out of sync).

#include <atomic>
#include <chrono>
#include <random>
#include <map>
#include <thread>

#include "DeviceInstanceEventSubscriptionIdentifier.h"
#include "DeviceLayerImpl.h"
#include "KorvoIDGenerator.h"
#include "KorvoSubscriptionManager.h"
#include "RecordingEventHandler.h"
#include "TestSupport.h"

using namespace OCAModel;
using namespace VeskTest;
using Common::KorvoIDGenerator;
using KorvoTest::RecordingEventHandler;
using DeviceLayer::DeviceManagerState;
using DeviceLayer::DeviceState;

namespace {

// Polls `done` every 5 ms until it holds, returning false once the deadline has passed with it
// still false. `done` is always checked at least once, so a condition that already holds returns
// true at once, even with a zero timeout.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(15))
{
    // The deadline is fixed once on the steady clock, so changes to the wall clock cannot stretch
    // or cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // The check comes after `done` failed, so `done` is tested again after every sleep,
        // including the last one before the deadline.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The property changes among the object events a handler received from the subscription manager.
struct PropertyChange {
    // Names the instance the event came from, so a test can tell which instance of a device
    // emitted it.
    Common::Identifier instanceId;
    OcaONo emitter;
    OcaValueHolder value;
    // The thread that delivered the event, compared with the writing thread to show delivery is
    // asynchronous.
    std::thread::id thread;
};

// Keeps only the events whose data is a property change, in the order the handler got them; other
// events are dropped.
std::vector<PropertyChange> propertyChanges(const RecordingEventHandler& handler)
{
    std::vector<PropertyChange> changes;
    for (const auto& event : handler.received()) {
        // Events whose data is not OcaPropertyChangedEventData make the cast yield null and are
        // skipped.
        if (auto data = std::dynamic_pointer_cast<OcaPropertyChangedEventData>(event.data)) {
            changes.push_back({event.instanceId, data->EmitterONo, data->PropertyValue, event.thread});
        }
    }
    return changes;
}

// Runs the extension against a real device layer that shares this fixture's subscription manager,
// so events take the same path as outside the tests.
class VeskWithDeviceLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears simulated amplifiers left behind by an earlier test, so each test only sees the
        // amplifiers it describes.
        VeskExtension::resetSimulatedNetwork();
        // The layer is handed the fixture's subscription manager, so subscriptions made through
        // `subscribe` below reach the objects of this layer.
        layer = std::make_shared<DeviceLayer::DeviceLayerImpl>(subscriptions);
        // The device manager is owned by the layer, so this pointer is only valid while `layer`
        // lives.
        devices = &layer->getDeviceManager();
        // Dropping the returned holder at once leaves the layer outside its initialization phase
        // for the rest of the test.
        layer->acquireInitializationLock().reset();  // as the backend does: normal operation
    }

    void TearDown() override
    {
        // `extension` is null when a test never called start. The extension shuts down while the
        // layer still exists, then the layer follows.
        if (extension) extension->shutdown();
        layer->shutdown();
        // Reset again so simulated amplifiers do not outlive the test that described them.
        VeskExtension::resetSimulatedNetwork();
    }

    // Each call makes a fresh extension. Settings come before devices, so the amplifiers are
    // described before the stored device records are handed over; an empty `records` means no
    // stored devices.
    void start(const nlohmann::json& settings, const std::vector<std::vector<std::uint8_t>>& records = {})
    {
        // A previous extension is released here; callers that recall shut it down first.
        extension = VeskExtension::Instance();
        extension->restoreSettings(bytesOf(settings));
        // The layer is passed as the device component host, and the extension shares its
        // ownership.
        extension->restoreDevices(std::shared_ptr<Common::IDeviceComponentHost>(layer), records);
    }

    // The steps of a project recall that concern devices and the extension.
    void recall(const nlohmann::json& settings, const std::vector<std::vector<std::uint8_t>>& records)
    {
        // Recall order: drop all subscriptions, shut the layer down, hold the initialization lock,
        // unload the old extension, start the new one, then manage every recorded device.
        subscriptions.clear();
        layer->shutdown();
        // `initializing` lives until the function returns, so the extension starts and every
        // recorded device is managed while the layer is initializing.
        auto initializing = layer->acquireInitializationLock();
        if (extension) extension->shutdown();  // unloading the component
        start(settings, records);
        for (const auto& record : records) {
            // Each record is read as JSON and its `descriptor` field gives the device identifier
            // that is managed.
            const auto descriptor = jsonOf(record)["descriptor"].get<std::string>();
            // Uses the same derivation from the descriptor as `device`, so the managed device is
            // the one the tests look up.
            devices->manageDevice(KorvoIDGenerator::generateDeviceId(descriptor));
        }
    }

    // Builds settings for the local network with the given amplifiers; drift is off here, and the
    // concurrent test switches it on in its own copy.
    static nlohmann::json settingsFor(nlohmann::json amplifiers)
    {
        return {{"network", "127.0.0.1"},
                {"simulation", {{"time_scale", 0.01}, {"drift", false}, {"amplifiers", std::move(amplifiers)}}}};
    }

    std::shared_ptr<Common::IDevice> device(const std::string& descriptor)
    {
        // The device identifier is derived from the descriptor; a device that is not known or has
        // gone yields null, which the offline test relies on.
        return devices->findDevice(KorvoIDGenerator::generateDeviceId(descriptor)).lock();
    }

    bool deviceReaches(const std::string& descriptor, DeviceState state)
    {
        // A device that does not exist yet counts as not reached, so this waits both for the
        // device to appear and for its state.
        return eventually([&] {
            auto d = device(descriptor);
            return d && d->getState() == state;
        });
    }

    std::shared_ptr<Common::IDeviceInstance> active(const std::string& descriptor)
    {
        // Dereferences the device without a check, so callers use it only after the device is
        // known to exist.
        return device(descriptor)->getActiveInstance().instance;
    }

    template <class Interface>
    std::shared_ptr<Interface> object(const std::string& descriptor, const std::string& role)
    {
        // Looks the role up in the tree of the device's active instance, so a replaced instance
        // gives the new object.
        return find<Interface>(*active(descriptor), role);
    }

    // Subscribes through the subscription manager, as the native API and the frames do.
    void subscribe(const std::string& descriptor, OcaONo emitter, const std::shared_ptr<RecordingEventHandler>& handler)
    {
        // Looks up the device once, so the subscription is bound to the instance that is active at
        // this moment.
        auto d = device(descriptor);
        // The identifier joins device, active instance, emitter and the property changed event, so
        // only property changes of that one object reach `handler`.
        subscriptions.subscribe(std::make_shared<Common::DeviceInstanceEventSubscriptionIdentifier>(
                                    d->getDeviceId(), d->getActiveInstance().instanceId, emitter, propertyChangedEventID()),
                                handler);
    }

    // Set in SetUp; until then the subscription manager's lambda would hand out null.
    DeviceLayer::IDeviceManager* devices = nullptr;
    // The lambda reads `devices` only when called, so the manager, built before SetUp runs, sees
    // the pointer SetUp stores.
    Common::KorvoSubscriptionManager subscriptions{[this] { return devices; }};
    // Shared with the extension through restoreDevices.
    std::shared_ptr<DeviceLayer::DeviceLayerImpl> layer;
    // Null until start; TearDown checks it.
    std::shared_ptr<Common::IExtension> extension;
};

}  // namespace

// With only a network given, the extension announces its own fleet of five amplifiers.
TEST_F(VeskWithDeviceLayer, DefaultFleetIsAnnouncedAndInSync)
{
    start({{"network", "127.0.0.1"}});
    const std::map<std::string, std::string> fleet = {{"VSK-1001", "KA-X4 Pro"}, {"VSK-1002", "KA-X4 Pro"},
                                                      {"VSK-2001", "KA-M8"},     {"VSK-3001", "KA-204"},
                                                      {"VSK-4001", "KA-X4 Lite"}};
    // Each amplifier of the fleet must show up as a device in sync before the device manager is
    // checked.
    for (const auto& [descriptor, model] : fleet) EXPECT_TRUE(deviceReaches(descriptor, DeviceState::InSync)) << descriptor;
    // Only the fleet is discovered: every device is still unmanaged and none is missing or extra.
    EXPECT_EQ(devices->getUnmanagedDeviceIds().size(), fleet.size());
    for (const auto& [descriptor, model] : fleet) {
        const auto id = KorvoIDGenerator::generateDeviceId(descriptor);
        // The device's type is the amplifier's model.
        EXPECT_EQ(device(descriptor)->getTypeId(), model);
        devices->manageDevice(id);
        // Checked straight after manageDevice, without waiting: managing a discovered device in
        // sync is in sync at once.
        EXPECT_EQ(devices->getDeviceState(id), DeviceManagerState::InSync);
    }

    // A virtual device of a model is there at once, and stays virtual.
    auto planned = devices->createVirtualDevice("KA-P4");
    // Checked at once as well; no amplifier exists for a virtual device.
    EXPECT_EQ(devices->getDeviceState(planned->getDeviceId()), DeviceManagerState::Virtual);
}

TEST_F(VeskWithDeviceLayer, AnActuatorWriteReachesASubscribedHandler)
{
    start(settingsFor({{{"serial", "E-1"}, {"model", "KA-X4 Pro"}}}));
    ASSERT_TRUE(deviceReaches("E-1", DeviceState::InSync));
    // The object number is read once and reused for the subscription and the event check.
    auto mute = object<IOcaBooleanActuator>("E-1", "Dev.Channels.2.Mute");
    auto handler = std::make_shared<RecordingEventHandler>();
    subscribe("E-1", mute->GetObjectNumber(), handler);
    {
        // Writes happen with the device's lock held, as every caller of the object model does.
        std::lock_guard lock(*device("E-1")->getLock());
        // The write is done under the lock; delivery is checked after the lock is released.
        ASSERT_EQ(mute->SetSetting(true), 0);
    }
    // Waits for exactly one property change; a second would make this time out.
    ASSERT_TRUE(eventually([&] { return propertyChanges(*handler).size() == 1; }));
    const auto event = propertyChanges(*handler)[0];
    EXPECT_EQ(event.emitter, mute->GetObjectNumber());
    EXPECT_EQ(event.value, OcaValueHolder{true});
    // The event carries the active instance's identifier, the one the subscription was made with.
    EXPECT_EQ(event.instanceId, device("E-1")->getActiveInstance().instanceId);
    // Delivery runs on a thread other than the one that wrote the setting.
    EXPECT_NE(event.thread, std::this_thread::get_id());
}

TEST_F(VeskWithDeviceLayer, SoftResetIsClearedAndASweepStepsToZeroWithData)
{
    start(settingsFor({{{"serial", "S-1"}, {"model", "KA-P8"}}}));
    ASSERT_TRUE(deviceReaches("S-1", DeviceState::InSync));
    // Soft reset, sweep switch and sweep data all belong to one KA-P8 amplifier; channel 7 is its
    // last of eight.
    auto reset = object<IOcaBooleanActuator>("S-1", "Dev.Reset.Soft");
    auto sweep = object<IOcaSwitch>("S-1", "Dev.Channels.7.ImpedanceSweep.Measurement");
    auto data = object<IOcaVeskImpedanceSweepDataSensor>("S-1", "Dev.Channels.7.ImpedanceSweep.Data");
    auto handler = std::make_shared<RecordingEventHandler>();
    subscribe("S-1", reset->GetObjectNumber(), handler);
    // One handler for both objects; the events are told apart by emitter below.
    subscribe("S-1", sweep->GetObjectNumber(), handler);
    {
        std::lock_guard lock(*device("S-1")->getLock());
        ASSERT_EQ(reset->SetSetting(true), 0);
        ASSERT_EQ(sweep->SetPosition(1), 0);
    }
    // Seven events: two from the reset (set, then cleared) and five from the sweep (positions 1 to
    // 4, then back to 0).
    ASSERT_TRUE(eventually([&] { return propertyChanges(*handler).size() == 7; }));
    std::vector<OcaValueHolder> resets, positions;
    // Sorts each event by its emitter while keeping its order, so each list shows the sequence of
    // one object.
    for (const auto& e : propertyChanges(*handler)) {
        (e.emitter == reset->GetObjectNumber() ? resets : positions).push_back(e.value);
    }
    EXPECT_EQ(resets, (std::vector<OcaValueHolder>{true, false}));
    EXPECT_EQ(positions, (std::vector<OcaValueHolder>{std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{3},
                                                      std::uint16_t{4}, std::uint16_t{0}}));
    // Readings are taken under the device lock, as writes are.
    std::lock_guard lock(*device("S-1")->getLock());
    bool value = true;
    EXPECT_EQ(reset->GetSetting(value), 0);
    EXPECT_FALSE(value);
    OcaSensorReadingState state;
    // After the sweep is back at 0 its data sensor reports a valid reading.
    ASSERT_EQ(data->GetReadingState(state), 0);
    EXPECT_EQ(state, OcaSensorReadingState::Valid);
    std::vector<float> r, p, f;
    ASSERT_EQ(data->GetReading(r, p, f), 0);
    EXPECT_EQ(r.size(), 148u);  // one point per frequency of the sweep grid
}

TEST_F(VeskWithDeviceLayer, AnAmplifierTakenOfflineAndBack)
{
    // Two amplifiers, only one of which will be managed, to compare what happens to each when they
    // go offline.
    start(settingsFor({{{"serial", "O-1"}, {"model", "KA-M4"}}, {{"serial", "U-1"}, {"model", "KA-M4"}}}));
    ASSERT_TRUE(deviceReaches("O-1", DeviceState::InSync));
    ASSERT_TRUE(deviceReaches("U-1", DeviceState::InSync));
    const auto managed = KorvoIDGenerator::generateDeviceId("O-1");
    // Only O-1 becomes part of the project; U-1 stays unmanaged.
    devices->manageDevice(managed);
    // Kept to show that the device gets a new instance when its amplifier returns.
    const auto firstInstance = device("O-1")->getActiveInstance().instanceId;

    extension->restoreSettings(bytesOf(settingsFor({{{"serial", "O-1"}, {"model", "KA-M4"}, {"online", false}},
                                                    {{"serial", "U-1"}, {"model", "KA-M4"}, {"online", false}}})));
    // A device of the project stays, offline; a device nobody adopted is forgotten.
    EXPECT_TRUE(eventually([&] { return devices->getDeviceState(managed) == DeviceManagerState::Offline; }));
    // `device` returns null once the unmanaged device has been dropped.
    EXPECT_TRUE(eventually([&] { return !device("U-1"); }));

    extension->restoreSettings(bytesOf(settingsFor({{{"serial", "O-1"}, {"model", "KA-M4"}}, {{"serial", "U-1"}, {"model", "KA-M4"}}})));
    // The managed device returns to in sync under the same identifier.
    EXPECT_TRUE(eventually([&] { return devices->getDeviceState(managed) == DeviceManagerState::InSync; }));
    EXPECT_NE(device("O-1")->getActiveInstance().instanceId, firstInstance);  // the found instance took over
    // The forgotten device is discovered anew once its amplifier is back.
    EXPECT_TRUE(deviceReaches("U-1", DeviceState::InSync));
}

TEST_F(VeskWithDeviceLayer, AnotherModelUnderAKnownIdentityIsIncompatible)
{
    // A KA-M4 is found and managed first, fixing the device's type.
    start(settingsFor({{{"serial", "M-1"}, {"model", "KA-M4"}}}));
    ASSERT_TRUE(deviceReaches("M-1", DeviceState::InSync));
    const auto id = KorvoIDGenerator::generateDeviceId("M-1");
    devices->manageDevice(id);

    // The same serial now describes a KA-M8.
    extension->restoreSettings(bytesOf(settingsFor({{{"serial", "M-1"}, {"model", "KA-M8"}}})));
    // A managed device whose amplifier now reports another model becomes incompatible rather than
    // taking the new type.
    EXPECT_TRUE(eventually([&] { return devices->getDeviceState(id) == DeviceManagerState::Incompatible; }));
    EXPECT_EQ(device("M-1")->getTypeId(), "KA-M4");  // the device keeps its type
}

TEST_F(VeskWithDeviceLayer, ARecalledDeviceIsOfflineThenInSyncOrOutOfSyncWithItsAmplifier)
{
    // A project stored while the amplifier was there, one channel muted.
    start(settingsFor({{{"serial", "P-1"}, {"model", "KA-X4"}}}));
    // The amplifier must be in sync before its state is stored.
    ASSERT_TRUE(deviceReaches("P-1", DeviceState::InSync));
    const auto id = KorvoIDGenerator::generateDeviceId("P-1");
    devices->manageDevice(id);
    std::vector<std::uint8_t> record;
    {
        std::lock_guard lock(*device("P-1")->getLock());
        ASSERT_EQ(object<IOcaBooleanActuator>("P-1", "Dev.Channels.0.Mute")->SetSetting(true), 0);
        // The record is taken under the lock, with channel 0 muted, and holds the project's side
        // of the device.
        record = active("P-1")->store();
    }

    // Recalled while the amplifier is away: the device keeps its identifier and is offline.
    recall(settingsFor({{{"serial", "P-1"}, {"model", "KA-X4"}, {"online", false}}}), {record});
    // The recalled device exists only from its record and has no amplifier yet, so it is offline.
    EXPECT_TRUE(eventually([&] { return devices->getDeviceState(id) == DeviceManagerState::Offline; }));

    // The amplifier appears as it was: in sync.
    extension->restoreSettings(bytesOf(settingsFor({{{"serial", "P-1"}, {"model", "KA-X4"}}})));
    // The amplifier matches the record, including the mute, so no conflict arises.
    EXPECT_TRUE(eventually([&] { return devices->getDeviceState(id) == DeviceManagerState::InSync; }));

    // It goes away and returns with a setting changed on the box: out of sync.
    extension->restoreSettings(bytesOf(settingsFor({{{"serial", "P-1"}, {"model", "KA-X4"}, {"online", false}}})));
    // ASSERT rather than EXPECT: the out-of-sync step only means something once the device is
    // offline again.
    ASSERT_TRUE(eventually([&] { return devices->getDeviceState(id) == DeviceManagerState::Offline; }));
    extension->restoreSettings(bytesOf(settingsFor(
        {{{"serial", "P-1"}, {"model", "KA-X4"}, {"values", {{"Dev.Channels.0.Mute", false}}}}})));
    // The box now reports channel 0 unmuted against the record's muted value, so the device is out
    // of sync.
    EXPECT_TRUE(eventually([&] { return devices->getDeviceState(id) == DeviceManagerState::OutOfSync; }));

    // Keeping the project's settings pushes them to the amplifier and brings the device in sync.
    devices->resolveOutOfSync(id, 0);
    EXPECT_TRUE(eventually([&] { return devices->getDeviceState(id) == DeviceManagerState::InSync; }));
    std::lock_guard lock(*device("P-1")->getLock());
    bool muted = false;
    ASSERT_EQ(object<IOcaBooleanActuator>("P-1", "Dev.Channels.0.Mute")->GetSetting(muted), 0);
    // Muted again, so the record's value was written to the amplifier.
    EXPECT_TRUE(muted);
}

TEST_F(VeskWithDeviceLayer, AnAmplifierPresentWhileTheProjectLoadsMeetsItsDeviceAfterwards)
{
    // A KA-D2 amplifier is found, managed and stored as the project's device record.
    start(settingsFor({{{"serial", "L-1"}, {"model", "KA-D2"}}}));
    ASSERT_TRUE(deviceReaches("L-1", DeviceState::InSync));
    const auto id = KorvoIDGenerator::generateDeviceId("L-1");
    devices->manageDevice(id);
    std::vector<std::uint8_t> record;
    {
        std::lock_guard lock(*device("L-1")->getLock());
        record = active("L-1")->store();
    }

    // Same teardown as recall, but the extension is restarted inside the scope below so the wait
    // can happen while initializing.
    subscriptions.clear();
    layer->shutdown();
    Common::Identifier placeholder;
    {
        // Held to the end of the block, so the 300 ms sleep below is spent inside the
        // initialization phase.
        auto initializing = layer->acquireInitializationLock();
        extension->shutdown();
        start(settingsFor({{{"serial", "L-1"}, {"model", "KA-D2"}}}), {record});
        devices->manageDevice(id);
        // The instance the device has straight after managing, before it meets its amplifier.
        placeholder = device("L-1")->getActiveInstance().instanceId;
        // Discovery finds the amplifier while the project still loads; the device layer answers
        // with the project's instance, which must not simply become the amplifier.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Checked only after the lock is released; the device must still reach in sync with its
    // amplifier.
    EXPECT_TRUE(eventually([&] { return devices->getDeviceState(id) == DeviceManagerState::InSync; }));
    // A different instance than during loading shows that the amplifier's instance took over.
    EXPECT_NE(device("L-1")->getActiveInstance().instanceId, placeholder);
}

TEST_F(VeskWithDeviceLayer, ALegacyRecordBecomesTheDeviceOfItsUniqueId)
{
    // Legacy frame: a named rack with channel 1 muted, values written as strings.
    const nlohmann::json frame = {{"name", "Old rack"}, {"channels", {{{"id", "1"}, {"mute", "true"}}}}};
    const auto frameText = frame.dump();
    // `data_size` is the length of the frame text as a string; the type and unique identifier say
    // which device the record is for.
    const nlohmann::json header = {{"data_size", std::to_string(frameText.size())}, {"format", "TOVA_LEGACY_JSON"},
                                   {"frame_id", 42}, {"type_id", "KA-M4"}, {"unique_id", "42"}, {"version", "0"}};
    const auto headerText = header.dump();
    // A four-byte prefix whose first byte is 4 plus the header length and whose other three are
    // zero: that value is where the frame starts, right after the header. The header must stay
    // under 252 bytes to fit that byte.
    std::vector<std::uint8_t> record = {static_cast<std::uint8_t>(4 + headerText.size()), 0, 0, 0};
    record.insert(record.end(), headerText.begin(), headerText.end());
    record.insert(record.end(), frameText.begin(), frameText.end());

    subscriptions.clear();
    layer->shutdown();
    {
        auto initializing = layer->acquireInitializationLock();
        // An empty amplifier list, so no amplifier is discovered and the device comes from the
        // record alone.
        start(settingsFor(nlohmann::json::array()), {record});
        // The device identifier comes from the record's unique_id, not from a serial.
        devices->manageDevice(KorvoIDGenerator::generateDeviceId("42"));
    }
    const auto id = KorvoIDGenerator::generateDeviceId("42");
    // The device exists but no amplifier is there, so it is offline.
    EXPECT_TRUE(eventually([&] { return devices->getDeviceState(id) == DeviceManagerState::Offline; }));

    // An amplifier under that identity with other settings: out of sync.
    extension->restoreSettings(bytesOf(settingsFor({{{"serial", "SN-42"}, {"descriptor", "42"}, {"model", "KA-M4"}}})));
    // The amplifier is matched by its descriptor "42", not its serial, and its settings differ
    // from the frame's, so the device is out of sync.
    EXPECT_TRUE(eventually([&] { return devices->getDeviceState(id) == DeviceManagerState::OutOfSync; }));
}

// Writers, world changes and subscriptions at once, for a bounded time; under ThreadSanitizer this
// is where races and lock-order faults show. Afterwards every device settles.
TEST_F(VeskWithDeviceLayer, ConcurrentWritesWorldChangesAndSubscriptionsSettle)
{
    // Twelve amplifiers, all KA-M4, so every device has the same tree.
    constexpr int count = 12;
    // With no generator every amplifier is online with no values. With one, each is online three
    // times in four and half of them get a channel 1 mute; the calls on the generator come in a
    // fixed order per entry.
    auto describe = [&](std::mt19937* random) {
        auto list = nlohmann::json::array();
        for (int i = 0; i < count; ++i) {
            nlohmann::json entry = {{"serial", "C-" + std::to_string(i)}, {"model", "KA-M4"}};
            if (random) {
                entry["online"] = (*random)() % 4 != 0;
                if ((*random)() % 2) entry["values"] = {{"Dev.Channels.1.Mute", (*random)() % 2 == 0}};
            }
            list.push_back(entry);
        }
        nlohmann::json settings = settingsFor(list);
        // Drift is on in every variant, including the settling one at the end.
        settings["simulation"]["drift"] = true;
        return settings;
    };
    // Starts with all twelve online and unchanged so each can reach in sync and be managed.
    start(describe(nullptr));
    std::vector<Common::Identifier> ids;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(deviceReaches("C-" + std::to_string(i), DeviceState::InSync));
        ids.push_back(KorvoIDGenerator::generateDeviceId("C-" + std::to_string(i)));
        devices->manageDevice(ids.back());
    }
    // Object numbers taken from C-0 are used on every device, which relies on all twelve sharing
    // one tree.
    const auto muteONo = object<IOcaBooleanActuator>("C-0", "Dev.Channels.0.Mute")->GetObjectNumber();
    const auto sweepONo = object<IOcaSwitch>("C-0", "Dev.Channels.2.ImpedanceSweep.Measurement")->GetObjectNumber();

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            std::mt19937 random(w);
            while (!stop) {
                // A device can disappear between the pick and the lock, and the loop then skips
                // it.
                auto d = devices->findDevice(ids[random() % count]).lock();
                if (!d) continue;
                // Writes hold the device lock, as every caller of the object model does; their
                // results are ignored, since a device may be offline or replaced.
                std::lock_guard lock(*d->getLock());
                auto instance = d->getActiveInstance().instance;
                auto mute = std::dynamic_pointer_cast<IOcaBooleanActuator>(
                    instance->GetOcaObject(OcaObjectIdentification(muteONo, {}, 0)).lock());
                mute->SetSetting(random() % 2 == 0);
                // Roughly one pass in fifty also starts an impedance sweep on channel 2.
                if (random() % 50 == 0) {
                    std::dynamic_pointer_cast<IOcaSwitch>(instance->GetOcaObject(OcaObjectIdentification(sweepONo, {}, 0)).lock())
                        ->SetPosition(1);
                }
            }
        });
    }
    // Changes the world every 15 ms with random online states and mute values.
    threads.emplace_back([&] {
        std::mt19937 random(7);
        while (!stop) {
            extension->restoreSettings(bytesOf(describe(&random)));
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    // Subscribes to the mute of random devices through the subscription manager, keeping at most
    // eight handlers and unsubscribing the oldest.
    threads.emplace_back([&] {
        std::mt19937 random(11);
        std::vector<std::shared_ptr<RecordingEventHandler>> handlers;
        while (!stop) {
            auto d = devices->findDevice(ids[random() % count]).lock();
            if (!d) continue;
            auto handler = std::make_shared<RecordingEventHandler>();
            auto identifier = std::make_shared<Common::DeviceInstanceEventSubscriptionIdentifier>(
                d->getDeviceId(), d->getActiveInstance().instanceId, muteONo, propertyChangedEventID());
            try {
                // The identifier carries the instance seen a moment earlier, which may already be
                // gone.
                subscriptions.subscribe(identifier, handler);
            } catch (const std::exception&) {
                continue;  // the instance was replaced meanwhile
            }
            handlers.push_back(handler);
            // Bounds the number of live subscriptions, so the test does not pile up handlers over
            // its run.
            if (handlers.size() > 8) {
                subscriptions.unsubscribe(identifier, handlers.front());
                handlers.erase(handlers.begin());
            }
        }
    });
    // About 1.5 seconds of contention before every thread is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    for (auto& t : threads) t.join();

    // Everything back and as described: each device in sync, once the project's side is kept.
    extension->restoreSettings(bytesOf(describe(nullptr)));
    // After the world is reset, a device may be out of sync because writes changed its values
    // during the run; both states are accepted here.
    for (const auto& id : ids) {
        ASSERT_TRUE(eventually([&] {
            const auto state = devices->getDeviceState(id);
            return state == DeviceManagerState::InSync || state == DeviceManagerState::OutOfSync;
        }));
        // Each device is brought back to in sync by resolving it.
        devices->resolveOutOfSync(id, 1);
        EXPECT_TRUE(eventually([&] { return devices->getDeviceState(id) == DeviceManagerState::InSync; }));
    }
}
