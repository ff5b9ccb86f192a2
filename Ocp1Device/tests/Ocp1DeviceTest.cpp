// Instances of devices reached over OCP.1, against the simulator's front in process: each amplifier
// of the default fleet's models served on 127.0.0.1, our instance over a link to it, and the
// simulator's own instance of the same amplifier as the oracle.

#include <algorithm>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <tuple>

#include <boost/asio/post.hpp>

#include "ExtensionException.h"
#include "Ocp1DeviceRecord.h"
#include "Ocp1DeviceTestSupport.h"
#include "Ocp1FakeDevice.h"
#include "SimFront.h"
#include "SimulationSettings.h"
#include "VeskExtension.h"

namespace FleetTests {

using namespace Ocp1DeviceTest;
using namespace OCAModel;
using DeviceLayer::InstanceState;
using Ocp1Device::DeviceInstance;
using Ocp1Device::DeviceRecord;
using nlohmann::json;


struct Amplifier {
    const char* serial;
    const char* model;
};

// One amplifier of each model of the simulator's default fleet.
constexpr Amplifier kFleet[] = {
    {"VSK-1001", "KA-X4 Pro"},
    {"VSK-2001", "KA-M8"},
    {"VSK-3001", "KA-204"},
    {"VSK-4001", "KA-X4 Lite"},
};
constexpr const char* kPro = "VSK-1001";  // fuse, flexi mode, bridge and load pilot: the richest tree
constexpr const char* kM8 = "VSK-2001";
constexpr const char* k204 = "VSK-3001";
constexpr const char* kLite = "VSK-4001";

// Dumps a document to bytes, the form taken by the front's start and by restoreSettings.
std::vector<std::uint8_t> bytesOf(const json& document)
{
    const auto text = document.dump();
    return {text.begin(), text.end()};
}

// The fleet present, fast clock, no drift; `offline` switched off.
json fleetSettings(const std::string& offline = "")
{
    // Every amplifier of kFleet is listed, and only the one whose serial equals offline gets
    // online false, so the default empty name switches none off.
    auto amplifiers = json::array();
    for (const auto& a : kFleet) {
        amplifiers.push_back(SimulationSettings::amplifier(
            a.serial, a.model, a.serial == offline ? json{{"online", false}} : json::object()));
    }
    return SimulationSettings::settings(amplifiers);
}

using Roles = std::map<std::string, std::shared_ptr<IOcaRoot>>;

// Maps each object of the device's tree by its role; emplace keeps the first object of a role, and
// a failed GetRole is reported while the object is still kept under the role it left.
Roles rolesOf(IOcaDevice& device)
{
    Roles roles;
    for (const auto& found : treeOf(device)) {
        std::string role;
        EXPECT_EQ(found.object->GetRole(role), OcaStatusCode::OK);
        roles.emplace(role, found.object);
    }
    return roles;
}

template <class Interface>
Interface& as(const Roles& roles, const std::string& role)
{
    // Throws on a missing role or on an object without the interface asked for, and gtest reports
    // the exception as a failure of the running test.
    const auto found = roles.find(role);
    if (found == roles.end()) throw std::runtime_error("no object " + role);
    auto* typed = dynamic_cast<Interface*>(found->second.get());
    if (!typed) throw std::runtime_error(role + " is not of the interface asked for");
    return *typed;
}

// The getter on both objects gives the same status and values: ours twice, from the device and then as
// its snapshot keeps it. An interface only one of the two has is a failure too.
template <class I, class... Out>
void same(IOcaRoot& oracle, IOcaRoot& ours, OcaStatus (I::*getter)(Out&...), const char* name)
{
    // An interface on both objects leads to a comparison; an interface on neither is skipped; an
    // interface on only one of them fails.
    auto* expected = dynamic_cast<I*>(&oracle);
    auto* actual = dynamic_cast<I*>(&ours);
    if (!expected) {
        EXPECT_FALSE(actual) << "ours has the interface of " << name << ", the simulator's not";
        return;
    }
    ASSERT_TRUE(actual) << "ours lacks the interface of " << name;
    // Out... are the getter's out parameters: the tuple default-constructs them and std::apply
    // passes each one by reference, so one template serves getters of any number of outputs.
    std::tuple<Out...> want{};
    // The oracle is asked once, and both reads of ours must match its status.
    const auto wanted = std::apply([&](Out&... out) { return (expected->*getter)(out...); }, want);
    for (const char* pass : {"first read", "second read"}) {
        std::tuple<Out...> got{};
        const auto status = std::apply([&](Out&... out) { return (actual->*getter)(out...); }, got);
        EXPECT_EQ(status, wanted) << name << ", " << pass;
        // Values are compared only when both statuses are OK; a status that differs still fails on
        // the line above.
        if (isOk(status) && isOk(wanted)) {
            EXPECT_EQ(got, want) << name << ", " << pass;
        }
    }
}

void expectSameValues(IOcaRoot& oracle, IOcaRoot& ours)
{
    // Identity is checked directly; every other getter goes through same, which skips interfaces
    // that neither object has.
    EXPECT_EQ(ours.GetObjectNumber(), oracle.GetObjectNumber());
    EXPECT_EQ(ours.GetClassID(), oracle.GetClassID());
    EXPECT_EQ(ours.GetClassVersion(), oracle.GetClassVersion());
    same(oracle, ours, &IOcaRoot::GetLockable, "GetLockable");
    same(oracle, ours, &IOcaRoot::GetRole, "GetRole");
    same(oracle, ours, &IOcaWorker::GetEnabled, "GetEnabled");
    same(oracle, ours, &IOcaWorker::GetPorts, "GetPorts");
    same(oracle, ours, &IOcaWorker::GetLabel, "GetLabel");
    same(oracle, ours, &IOcaWorker::GetOwner, "GetOwner");
    same(oracle, ours, &IOcaWorker::GetLatency, "GetLatency");
    same(oracle, ours, &IOcaBlock::GetMembers, "GetMembers");
    // GetType returns its value instead of filling an out parameter, so it cannot go through same;
    // if ours is no block, the reference cast throws std::bad_cast.
    if (auto* block = dynamic_cast<IOcaBlock*>(&oracle)) {
        EXPECT_EQ(dynamic_cast<IOcaBlock&>(ours).GetType(), block->GetType());
    }
    same(oracle, ours, &IOcaBooleanActuator::GetSetting, "boolean GetSetting");
    same(oracle, ours, &IOcaInt32Actuator::GetSetting, "int32 GetSetting");
    same(oracle, ours, &IOcaUint64Actuator::GetSetting, "uint64 GetSetting");
    same(oracle, ours, &IOcaFloat32Actuator::GetSetting, "float32 GetSetting");
    same(oracle, ours, &IOcaStringActuator::GetSetting, "string GetSetting");
    same(oracle, ours, &IOcaGain::GetGain, "GetGain");
    same(oracle, ours, &IOcaFrequencyActuator::GetFrequency, "GetFrequency");
    same(oracle, ours, &IOcaSwitch::GetPosition, "GetPosition");
    same(oracle, ours, &IOcaSwitch::GetPositionNames, "GetPositionNames");
    same(oracle, ours, &IOcaSwitch::GetPositionEnableds, "GetPositionEnableds");
    if (auto* expected = dynamic_cast<IOcaSwitch*>(&oracle)) {
        std::vector<std::string> names;
        expected->GetPositionNames(names);
        // With four names, p takes the five values 0 to 4, one more than there are positions, so
        // at least one position out of range has its status compared as well.
        for (OcaPositionNumber p = 0; p <= names.size(); ++p) {
            bool want = false;
            bool got = false;
            const auto status = expected->GetPositionEnabled(p, want);
            EXPECT_EQ(dynamic_cast<IOcaSwitch&>(ours).GetPositionEnabled(p, got), status) << "position " << p;
            if (isOk(status)) {
                EXPECT_EQ(got, want) << "position " << p;
            }
        }
    }
    same(oracle, ours, &IOcaSensor::GetReadingState, "GetReadingState");
    same(oracle, ours, &IOcaBooleanSensor::GetReading, "boolean GetReading");
    same(oracle, ours, &IOcaInt32Sensor::GetReading, "int32 GetReading");
    same(oracle, ours, &IOcaUint8Sensor::GetReading, "uint8 GetReading");
    same(oracle, ours, &IOcaUint16Sensor::GetReading, "uint16 GetReading");
    same(oracle, ours, &IOcaUint32Sensor::GetReading, "uint32 GetReading");
    same(oracle, ours, &IOcaUint64Sensor::GetReading, "uint64 GetReading");
    same(oracle, ours, &IOcaFloat32Sensor::GetReading, "float32 GetReading");
    same(oracle, ours, &IOcaStringSensor::GetString, "GetString");
    same(oracle, ours, &IOcaStringSensor::GetMaxLen, "GetMaxLen");
    same(oracle, ours, &IOcaLevelSensor::GetReading, "level GetReading");
    same(oracle, ours, &IOcaTemperatureSensor::GetReading, "temperature GetReading");
    same(oracle, ours, &IOcaVeskImpedanceSweepDataSensor::GetReading, "sweep GetReading");
    same(oracle, ours, &IOcaDeviceManager::GetDeviceName, "GetDeviceName");
    same(oracle, ours, &IOcaDeviceManager::GetSerialNumber, "GetSerialNumber");
    same(oracle, ours, &IOcaDeviceManager::GetModelDescription, "GetModelDescription");
    same(oracle, ours, &IOcaDeviceManager::GetManagers, "GetManagers");
    same(oracle, ours, &IOcaPowerManager::GetState, "GetState");
    if (auto* expected = dynamic_cast<IOcaFirmwareManager*>(&oracle)) {
        // Component names do not travel: a version is named after its component's number.
        std::vector<OcaVersion> want;
        std::vector<OcaVersion> got;
        ASSERT_EQ(expected->GetComponentVersions(want), OcaStatusCode::OK);
        ASSERT_EQ(dynamic_cast<IOcaFirmwareManager&>(ours).GetComponentVersions(got), OcaStatusCode::OK);
        // Component 6, for example, becomes "Component 6"; every other field of each version must
        // match as it is.
        for (auto& version : want) version.ComponentName = "Component " + std::to_string(version.Component);
        EXPECT_EQ(got, want);
    }
}

class FleetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulated network is reset on both sides of each test, so no amplifier or listener
        // carries over from one test to the next.
        VeskExtension::resetSimulatedNetwork();
        front_ = Ocp1SimFront::SimFront::start(bytesOf(fleetSettings()));
        // The front's start returns before the amplifiers listen, so the test waits until there
        // are as many endpoints as kFleet has entries.
        ASSERT_TRUE(eventually([&] { return front_->endpoints().size() == std::size(kFleet); }))
            << "the fleet never listened";
        // Where the host queue runs, to tell its tasks from others.
        auto id = std::make_shared<std::promise<std::thread::id>>();
        // Posts a task to the host queue and blocks until the task reports its thread;
        // notifications are later checked against that thread.
        harness_->host->post([id] { id->set_value(std::this_thread::get_id()); });
        hostThread_ = id->get_future().get();
    }

    void TearDown() override
    {
        // Instances go first, then the harness with its links, and only then the front that serves
        // the devices.
        linked_.clear();
        harness_.reset();  // the links end before the devices they talk to
        // front_ is null if start threw in SetUp.
        if (front_) front_->stop();
        front_.reset();
        VeskExtension::resetSimulatedNetwork();
    }

    static const char* modelOf(const std::string& serial)
    {
        for (const auto& a : kFleet) {
            if (serial == a.serial) return a.model;
        }
        // An unknown serial gives an empty model.
        return "";
    }

    // Our instance of the amplifier, over a link that is Online.
    LinkHarness::Linked& online(const std::string& serial)
    {
        // linked_ keeps one instance per serial, so each test links to an amplifier once;
        // operator[] creates the empty entry on the first call.
        auto& linked = linked_[serial];
        if (!linked.instance) {
            const auto port = front_->portOf(serial);
            EXPECT_TRUE(port) << serial << " does not listen";
            // A missing port is reported, and the link is still tried on port 1; if no instance
            // appears, the next line throws.
            linked = harness_->online(port.value_or(1), modelOf(serial));
        }
        if (!linked.instance) throw std::runtime_error(serial + " never came online");
        return linked;
    }

    // The simulator's instance the front serves now (a new one after the amplifier was away).
    std::shared_ptr<Common::IDeviceInstance> oracle(const std::string& serial) { return front_->instance(serial); }

    void restoreSettings(const json& settings) { front_->extension().restoreSettings(bytesOf(settings)); }

    // Subscribes a recording handler to the property changes of emitter, through the instance's
    // own subscription manager, which is found by its fixed identification; context comes back
    // with each notification.
    std::shared_ptr<RecordingHandler> subscribe(IOcaDevice& device, OcaONo emitter, OcaBlob context = {})
    {
        auto handler = std::make_shared<RecordingHandler>();
        auto manager = std::dynamic_pointer_cast<IOcaSubscriptionManager>(
            device.GetOcaObject(subscriptionManagerIdentification()).lock());
        EXPECT_EQ(manager->AddSubscription({emitter, propertyChangedEventID()}, handler, std::move(context)),
                  OcaStatusCode::OK);
        return handler;
    }

    std::unique_ptr<Ocp1SimFront::SimFront> front_;
    std::unique_ptr<LinkHarness> harness_ = std::make_unique<LinkHarness>();
    // Keyed by serial, and cleared in TearDown before the harness goes.
    std::map<std::string, LinkHarness::Linked> linked_;
    std::thread::id hostThread_;
};

// Its own fixture name, so that the offline case can be run alone while the settings change.
class FleetOffline : public FleetTest {};


TEST_F(FleetTest, TheTreeIsTheSimulatorsForEveryModel)
{
    for (const auto& amplifier : kFleet) {
        SCOPED_TRACE(amplifier.model);
        auto& linked = online(amplifier.serial);
        EXPECT_EQ(linked.instance->currentState(), InstanceState::Online);
        EXPECT_EQ(linked.instance->getDescriptor(), amplifier.serial);
        const auto expected = treeOf(*oracle(amplifier.serial));
        const auto actual = treeOf(*linked.instance);
        // Each model's tree has more than 20 objects, so the comparison is never between two
        // nearly empty trees.
        ASSERT_GT(expected.size(), 20u);
        ASSERT_EQ(actual.size(), expected.size());
        // Objects are compared by position, so ours must list them in the simulator's order, each
        // one in the same container.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            std::string role;
            std::string expectedRole;
            expected[i].object->GetRole(expectedRole);
            SCOPED_TRACE(expectedRole);
            EXPECT_EQ(actual[i].object->GetObjectNumber(), expected[i].object->GetObjectNumber());
            EXPECT_EQ(actual[i].object->GetClassID(), expected[i].object->GetClassID());
            EXPECT_EQ(actual[i].object->GetRole(role), OcaStatusCode::OK);
            EXPECT_EQ(role, expectedRole);
            EXPECT_EQ(actual[i].container, expected[i].container);
        }
    }
}

TEST_F(FleetTest, EveryGetterAgreesWithTheSimulatorsForEveryModel)
{
    for (const auto& amplifier : kFleet) {
        SCOPED_TRACE(amplifier.model);
        auto& linked = online(amplifier.serial);
        const auto expected = treeOf(*oracle(amplifier.serial));
        const auto actual = treeOf(*linked.instance);
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            std::string role;
            expected[i].object->GetRole(role);
            SCOPED_TRACE(role);
            // expectSameValues reads each value of ours twice, so a value that the device read and
            // the snapshot read disagree on fails here.
            expectSameValues(*expected[i].object, *actual[i].object);
        }
    }
}

TEST_F(FleetTest, SettersLandOnTheDevice)
{
    auto& linked = online(kPro);
    const auto ours = rolesOf(*linked.instance);
    const auto theirs = rolesOf(*oracle(kPro));
    struct Case {
        const char* role;
        std::function<OcaStatus(const Roles&, const std::string&)> write;
        // Reads the written value back; the same check serves the simulator's object and ours.
        std::function<bool(const Roles&, const std::string&)> holds;
    };
    // Nine writes through ours, each with a check that runs on both role maps; the two channel-1
    // cases write the worker's label and enabled flag, not the value of the object's own class.
    const std::vector<Case> cases{
        {"Dev.Channels.0.Attenuation", [](auto& r, auto& role) { return as<IOcaGain>(r, role).SetGain(-12.5f); },
         [](auto& r, auto& role) {
             float v{}, lo{}, hi{};
             return isOk(as<IOcaGain>(r, role).GetGain(v, lo, hi)) && v == -12.5f;
         }},
        {"Dev.Channels.0.Mute", [](auto& r, auto& role) { return as<IOcaBooleanActuator>(r, role).SetSetting(true); },
         [](auto& r, auto& role) {
             bool v = false;
             return isOk(as<IOcaBooleanActuator>(r, role).GetSetting(v)) && v;
         }},
        {"Dev.Channels.0.Label",
         [](auto& r, auto& role) { return as<IOcaStringActuator>(r, role).SetSetting("Kick \xE2\x86\x92 L"); },
         [](auto& r, auto& role) {
             std::string v;
             return isOk(as<IOcaStringActuator>(r, role).GetSetting(v)) && v == "Kick \xE2\x86\x92 L";
         }},
        {"Dev.Channels.0.ISVPL.Profile", [](auto& r, auto& role) { return as<IOcaSwitch>(r, role).SetPosition(2); },
         [](auto& r, auto& role) {
             OcaPositionNumber v{}, lo{}, hi{};
             return isOk(as<IOcaSwitch>(r, role).GetPosition(v, lo, hi)) && v == 2;
         }},
        {"Dev.Channels.1.ISVPL.Profile", [](auto& r, auto& role) { return as<IOcaWorker>(r, role).SetLabel("Limiter A"); },
         [](auto& r, auto& role) {
             std::string v;
             return isOk(as<IOcaWorker>(r, role).GetLabel(v)) && v == "Limiter A";
         }},
        {"Dev.Channels.1.Mute", [](auto& r, auto& role) { return as<IOcaWorker>(r, role).SetEnabled(false); },
         [](auto& r, auto& role) {
             bool v = true;
             return isOk(as<IOcaWorker>(r, role).GetEnabled(v)) && !v;
         }},
        {"Dev.PSU.BEL.NomCurrent", [](auto& r, auto& role) { return as<IOcaFloat32Actuator>(r, role).SetSetting(20.0f); },
         [](auto& r, auto& role) {
             float v{}, lo{}, hi{};
             return isOk(as<IOcaFloat32Actuator>(r, role).GetSetting(v, lo, hi)) && v == 20.0f;
         }},
        {"DeviceManager", [](auto& r, auto& role) { return as<IOcaDeviceManager>(r, role).SetDeviceName("Stage left"); },
         [](auto& r, auto& role) {
             std::string v;
             return isOk(as<IOcaDeviceManager>(r, role).GetDeviceName(v)) && v == "Stage left";
         }},
        {"PowerManager", [](auto& r, auto& role) { return as<IOcaPowerManager>(r, role).SetState(2); },
         [](auto& r, auto& role) {
             OcaPowerState v{};
             return isOk(as<IOcaPowerManager>(r, role).GetState(v)) && v == 2;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        // If the simulator already held the new value, the write would prove nothing.
        ASSERT_FALSE(c.holds(theirs, c.role)) << "the case must change something";
        EXPECT_EQ(c.write(ours, c.role), OcaStatusCode::OK);
        // The simulator reads the new value, which shows that the write went over the link and did
        // not stay in our snapshot.
        EXPECT_TRUE(c.holds(theirs, c.role)) << "the simulator's object does not read the new value";
        EXPECT_TRUE(c.holds(ours, c.role)) << "ours does not read the new value";
    }
}

TEST_F(FleetTest, TheDevicesRefusalsPassThrough)
{
    auto& linked = online(kPro);
    const auto ours = rolesOf(*linked.instance);
    const auto theirs = rolesOf(*oracle(kPro));

    const std::string calibration = "Dev.Channels.0.LoadPilot.Calibration";
    bool enabled = true;
    // Position 3 of the calibration switch is disabled on the simulator, so setting it fails
    // there, and ours must return that very status, not one of its own.
    ASSERT_EQ(as<IOcaSwitch>(theirs, calibration).GetPositionEnabled(3, enabled), OcaStatusCode::OK);
    ASSERT_FALSE(enabled) << "the running stages are the amplifier's own";
    const auto ownStatus = as<IOcaSwitch>(theirs, calibration).SetPosition(3);
    ASSERT_NE(ownStatus, OcaStatusCode::OK);
    EXPECT_EQ(as<IOcaSwitch>(ours, calibration).SetPosition(3), ownStatus);

    const std::string attenuation = "Dev.Channels.0.Attenuation";
    // A gain of +6 is refused as out of range.
    EXPECT_EQ(as<IOcaGain>(ours, attenuation).SetGain(6.0f), OcaStatusCode::ParameterOutOfRange);
    // Lock is not offered, and the call reports NotImplemented.
    EXPECT_EQ(as<IOcaGain>(ours, attenuation).Lock(), OcaStatusCode::NotImplemented);

    for (const auto& roles : {ours, theirs}) {
        // position starts at 9, so a getter that leaves it untouched cannot pass as 0.
        OcaPositionNumber position{9}, lo{}, hi{};
        EXPECT_EQ(as<IOcaSwitch>(roles, calibration).GetPosition(position, lo, hi), OcaStatusCode::OK);
        EXPECT_EQ(position, 0);
        float gain{}, min{}, max{};
        EXPECT_EQ(as<IOcaGain>(roles, attenuation).GetGain(gain, min, max), OcaStatusCode::OK);
        // Both sides still show position 0 and gain 0, so neither refusal changed anything.
        EXPECT_EQ(gain, 0.0f) << "a refused write changed the gain";
    }
}

TEST_F(FleetTest, ChangesOnTheDeviceReachTheHandlersSubscribedThroughTheInstance)
{
    auto& linked = online(k204);
    const auto ours = rolesOf(*linked.instance);
    const auto theirs = rolesOf(*oracle(k204));
    const OcaONo mute = ours.at("Dev.Channels.0.Mute")->GetObjectNumber();
    const OcaONo attenuation = ours.at("Dev.Channels.0.Attenuation")->GetObjectNumber();

    // The first handler throws on each notification; the second one, subscribed with context {9,
    // 8}, must still be told.
    auto throwing = subscribe(*linked.instance, mute);
    throwing->throws = true;
    auto handler = subscribe(*linked.instance, mute, {9, 8});
    ASSERT_EQ(as<IOcaBooleanActuator>(theirs, "Dev.Channels.0.Mute").SetSetting(true), OcaStatusCode::OK);
    const auto received = handler->waitFor(mute);
    ASSERT_TRUE(received) << "the change never reached the handler";
    EXPECT_EQ(received->data->EmitterONo, mute);
    EXPECT_EQ(received->data->EventID, propertyChangedEventID());
    EXPECT_EQ(received->data->PropertyID, OcaPropertyID(5, 1));
    EXPECT_EQ(received->data->PropertyValue, OcaValueHolder(true));
    EXPECT_EQ(received->data->ChangeType, OcaPropertyChangeType::CurrentChanged);
    EXPECT_EQ(received->context, (OcaBlob{9, 8}));
    // Notifications are delivered on the host queue's thread, which SetUp recorded.
    EXPECT_EQ(received->thread, hostThread_);
    EXPECT_EQ(throwing->received().size(), 1u) << "a throwing handler is told too, and stops no one";
    bool muted = false;
    // Ours reads the change too, not only its handlers.
    EXPECT_EQ(as<IOcaBooleanActuator>(ours, "Dev.Channels.0.Mute").GetSetting(muted), OcaStatusCode::OK);
    EXPECT_TRUE(muted);

    // Only the objects subscribed to: the attenuation's change comes first and is not told.
    ASSERT_EQ(as<IOcaGain>(theirs, "Dev.Channels.0.Attenuation").SetGain(-3.0f), OcaStatusCode::OK);
    ASSERT_EQ(as<IOcaBooleanActuator>(theirs, "Dev.Channels.0.Mute").SetSetting(false), OcaStatusCode::OK);
    // Waits for the second notification of the mute: the value false.
    ASSERT_TRUE(eventually([&] { return handler->received().size() == 2; }));
    EXPECT_EQ(handler->received()[1].data->PropertyValue, OcaValueHolder(false));
    for (const auto& r : handler->received()) EXPECT_NE(r.data->EmitterONo, attenuation);

    // Unsubscribed, told no more; another handler subscribed after shows that the change came.
    auto manager = std::dynamic_pointer_cast<IOcaSubscriptionManager>(
        linked.instance->GetOcaObject(subscriptionManagerIdentification()).lock());
    // Removing with the same event and handler drops only that entry; later is a separate handler.
    ASSERT_EQ(manager->RemoveSubscription({mute, propertyChangedEventID()}, handler), OcaStatusCode::OK);
    auto later = subscribe(*linked.instance, mute);
    ASSERT_EQ(as<IOcaBooleanActuator>(theirs, "Dev.Channels.0.Mute").SetSetting(true), OcaStatusCode::OK);
    ASSERT_TRUE(later->waitFor(mute));
    // Drains the host queue, so that any notification still queued for the removed handler would
    // land before the count is checked.
    harness_->host->drain();
    // Still 2: the third change of the mute reached later but not handler.
    EXPECT_EQ(handler->received().size(), 2u);
}

TEST_F(FleetOffline, AnOfflineDeviceIsServedFromTheSnapshotAndComesBackInStep)
{
    auto& linked = online(kLite);
    const auto ours = rolesOf(*linked.instance);
    const OcaONo mute = ours.at("Dev.Channels.0.Mute")->GetObjectNumber();
    auto& gain = as<IOcaGain>(ours, "Dev.Channels.0.Attenuation");
    // Written while online, so that the value can be found again in the snapshot after the device
    // goes away.
    ASSERT_EQ(gain.SetGain(-9.0f), OcaStatusCode::OK);
    auto handler = subscribe(*linked.instance, mute);

    // New settings with this amplifier offline; the instance must notice this through its link.
    restoreSettings(fleetSettings(kLite));
    ASSERT_TRUE(eventually([&] { return linked.instance->getState() == InstanceState::Offline; }))
        << "the instance did not follow its device offline";
    float value{}, min{}, max{};
    EXPECT_EQ(gain.GetGain(value, min, max), OcaStatusCode::OK) << "served from the snapshot";
    // The written -9 and its bounds of -80 and 0 are all kept in the snapshot.
    EXPECT_EQ(std::tuple(value, min, max), std::tuple(-9.0f, -80.0f, 0.0f));
    std::string label;
    EXPECT_EQ(as<IOcaWorker>(ours, "Dev.Channels.2.Attenuation").GetLabel(label), OcaStatusCode::OK)
        << "every value was read when the device connected";
    EXPECT_EQ(label, "Attenuation");
    // A write needs the device: offline it reports DeviceError and leaves the instance Offline.
    EXPECT_EQ(gain.SetGain(-3.0f), OcaStatusCode::DeviceError);
    EXPECT_EQ(linked.instance->currentState(), InstanceState::Offline);

    // All amplifiers are online again.
    restoreSettings(fleetSettings());
    ASSERT_TRUE(eventually([&] { return linked.instance->getState() == InstanceState::Online; }))
        << "the instance did not follow its device back";
    // The roles are looked up again, because the simulator's instance is new after the amplifier
    // was away.
    const auto theirs = rolesOf(*oracle(kLite));
    ASSERT_EQ(as<IOcaBooleanActuator>(theirs, "Dev.Channels.0.Mute").SetSetting(true), OcaStatusCode::OK);
    // The subscription made before going offline still delivers, with no subscribing again through
    // the manager.
    const auto received = handler->waitFor(mute);
    ASSERT_TRUE(received) << "events do not flow again";
    EXPECT_EQ(received->data->PropertyValue, OcaValueHolder(true));
    // Writes reach the device again.
    EXPECT_EQ(gain.SetGain(-3.0f), OcaStatusCode::OK);
}

TEST_F(FleetTest, AStoredInstanceComesBackAsAPlaceholderAndBindingBringsItInStep)
{
    auto& live = online(kPro);
    const std::string attenuation = "Dev.Channels.0.Attenuation";
    ASSERT_EQ(as<IOcaGain>(rolesOf(*live.instance), attenuation).SetGain(-20.0f), OcaStatusCode::OK);

    // The stored bytes of the live instance parse back into a record that still says Live.
    const auto record = DeviceRecord::parse(live.instance->store());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, DeviceInstance::Kind::Live);
    // A Live record yields a Placeholder, which has no link until bindTo.
    auto placeholder = DeviceInstance::createFrom(*record, harness_->options);
    EXPECT_EQ(placeholder->kind(), DeviceInstance::Kind::Placeholder);
    EXPECT_EQ(placeholder->currentState(), InstanceState::Offline);
    EXPECT_EQ(placeholder->getDescriptor(), kPro);
    EXPECT_EQ(placeholder->typeId(), "KA-X4 Pro");
    // matches holds both ways while the two instances agree; the unbound write below breaks it.
    EXPECT_TRUE(placeholder->matches(live.instance.get()));
    EXPECT_TRUE(live.instance->matches(placeholder.get()));

    const auto stored = treeOf(*placeholder);
    const auto shown = treeOf(*live.instance);
    ASSERT_EQ(stored.size(), shown.size());
    // Same object numbers, classes, roles and containers, in the same order.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        std::string a, b;
        stored[i].object->GetRole(a);
        shown[i].object->GetRole(b);
        EXPECT_EQ(std::tuple(stored[i].object->GetObjectNumber(), stored[i].object->GetClassID(), a, stored[i].container),
                  std::tuple(shown[i].object->GetObjectNumber(), shown[i].object->GetClassID(), b, shown[i].container));
    }
    auto& gain = as<IOcaGain>(rolesOf(*placeholder), attenuation);
    float value{}, min{}, max{};
    EXPECT_EQ(gain.GetGain(value, min, max), OcaStatusCode::OK);
    // The -20 written through the live instance was kept in the stored record.
    EXPECT_EQ(value, -20.0f);

    // Unbound, a write stays with the placeholder.
    EXPECT_EQ(gain.SetGain(-30.0f), OcaStatusCode::OK);
    // The simulator still holds -20, so the placeholder's -30 never left it.
    as<IOcaGain>(rolesOf(*oracle(kPro)), attenuation).GetGain(value, min, max);
    EXPECT_EQ(value, -20.0f);
    EXPECT_FALSE(placeholder->matches(live.instance.get()));

    // Bound, it shows the device.
    placeholder->bindTo(live.link);
    // Once bindTo has given it the link and the relay has the placeholder attached, update brings
    // its state to Online.
    live.relay->attach(placeholder);
    placeholder->update();
    EXPECT_EQ(placeholder->currentState(), InstanceState::Online);
    EXPECT_EQ(placeholder->link(), live.link);
    EXPECT_EQ(gain.GetGain(value, min, max), OcaStatusCode::OK);
    // It shows the device's -20, not its own unbound -30.
    EXPECT_EQ(value, -20.0f);
    EXPECT_TRUE(placeholder->matches(live.instance.get()));
    const OcaONo gainONo = gain.GetObjectNumber();
    // Subscribed after binding, through the placeholder's own manager.
    auto handler = subscribe(*placeholder, gainONo);
    ASSERT_EQ(as<IOcaGain>(rolesOf(*oracle(kPro)), attenuation).SetGain(-25.0f), OcaStatusCode::OK);
    // The notification of the first write (-20) may still be on its way and reach the placeholder
    // first: the change to -25 is the one to wait for.
    EXPECT_TRUE(eventually([&] {
        const auto received = handler->received();
        return std::any_of(received.begin(), received.end(), [&](const auto& r) {
            return r.data && r.data->EmitterONo == gainONo && r.data->PropertyValue == OcaValueHolder(-25.0f);
        });
    }));

    // Unbound again, it keeps what it last showed.
    placeholder->unbind();
    // update after unbind brings the state to Offline and drops the link.
    placeholder->update();
    EXPECT_EQ(placeholder->currentState(), InstanceState::Offline);
    EXPECT_FALSE(placeholder->link());
    EXPECT_EQ(gain.GetGain(value, min, max), OcaStatusCode::OK);
    // It keeps -25, the last value it showed, not its earlier unbound -30.
    EXPECT_EQ(value, -25.0f);
}

// A write's notification may come after its reply: until it does the snapshot holds the value from
// before, marked stale. What is stored and compared is read again from the device.
TEST_F(FleetTest, WhatIsStoredOrComparedIsTheDevicesValueNotOneAWriteMadeStale)
{
    auto& live = online(k204);
    const OcaONo gain = rolesOf(*live.instance).at("Dev.Channels.1.Attenuation")->GetObjectNumber();
    // Parses the bytes, returns the setting of the gain object, or an empty PropertyValue if the
    // record has none.
    const auto settingOf = [&](const std::vector<std::uint8_t>& bytes) {
        for (const auto& setting : DeviceRecord::settingsOf(DeviceRecord::parse(bytes)->tree)) {
            if (setting.ono == gain) return setting.value;
        }
        return Ocp1::PropertyValue();
    };
    const auto before = live.instance->store();
    // The gain starts at 0 in the stored record.
    ASSERT_EQ(settingOf(before), Ocp1::PropertyValue(0.0f));
    auto planned = DeviceInstance::createFrom(*DeviceRecord::parse(before), harness_->options);

    // As a write leaves it before its notification: an old value, stale.
    const auto version = live.link->snapshot()->version();
    // Puts -50 into the link's snapshot at its current version, and the next line marks it stale.
    ASSERT_TRUE(live.link->storeRead(gain, {4, 1}, -50.0f, std::nullopt, std::nullopt, version));
    ASSERT_TRUE(live.link->markStale(gain, {4, 1}, live.link->snapshot()->version()));
    // Although the snapshot holds -50, the comparison reads the device, sees 0, and so matches the
    // record from before.
    EXPECT_TRUE(live.instance->matches(planned.get()));
    // store likewise reads the device and gives 0, not -50.
    EXPECT_EQ(settingOf(live.instance->store()), Ocp1::PropertyValue(0.0f));
    // Those reads replaced the stale entry, so it is no longer marked stale.
    EXPECT_FALSE(live.link->snapshot()->property(gain, {4, 1})->stale);
}

TEST_F(FleetTest, ARecallWritesTheRecordsSettingsToTheDevice)
{
    auto& live = online(kM8);
    // A plan copied from the live record, then changed in three places without touching the
    // device.
    auto planned = DeviceInstance::createFrom(*DeviceRecord::parse(live.instance->store()), harness_->options);
    const auto plan = rolesOf(*planned);
    ASSERT_EQ(as<IOcaGain>(plan, "Dev.Channels.7.Attenuation").SetGain(-33.0f), OcaStatusCode::OK);
    ASSERT_EQ(as<IOcaBooleanActuator>(plan, "Dev.Channels.3.Mute").SetSetting(true), OcaStatusCode::OK);
    ASSERT_EQ(as<IOcaStringActuator>(plan, "Dev.Channels.3.Label").SetSetting("Sub"), OcaStatusCode::OK);
    ASSERT_FALSE(live.instance->matches(planned.get()));

    // recall waits for the replies (see the timing test at the end), so the simulator can be read
    // at once.
    live.instance->recall(planned->store());
    const auto theirs = rolesOf(*oracle(kM8));
    float gain{}, min{}, max{};
    as<IOcaGain>(theirs, "Dev.Channels.7.Attenuation").GetGain(gain, min, max);
    EXPECT_EQ(gain, -33.0f);
    bool muted = false;
    as<IOcaBooleanActuator>(theirs, "Dev.Channels.3.Mute").GetSetting(muted);
    EXPECT_TRUE(muted);
    std::string label;
    as<IOcaStringActuator>(theirs, "Dev.Channels.3.Label").GetSetting(label);
    EXPECT_EQ(label, "Sub");
    // The instance's own view may lag behind until the notifications arrive, hence eventually.
    EXPECT_TRUE(eventually([&] { return live.instance->matches(planned.get()); }))
        << "the instance does not show what the recall wrote";

    // Two bytes that are no record make recall throw.
    EXPECT_THROW(live.instance->recall({'n', 'o'}), Common::ExtensionException);
}

TEST_F(FleetTest, AnotherModelOrAnotherTreeIsIncompatible)
{
    auto& linked = online(k204);
    // An instance of another model on this link is Incompatible at once.
    auto otherModel = DeviceInstance::createFor("KA-104", linked.link, harness_->options);
    EXPECT_EQ(otherModel->currentState(), InstanceState::Incompatible);

    // A record whose tree has an object the device lacks, and one role another.
    auto record = *DeviceRecord::parse(linked.instance->store());
    auto changed = record;
    // Renaming the role of the tree's last object makes the tree differ from the device's.
    changed.tree.back().role = "Elsewhere";
    auto differs = DeviceInstance::createFrom(changed, harness_->options);
    auto same = DeviceInstance::createFrom(record, harness_->options);
    // Both instances are bound to the same link and updated the same way, so only the tree decides
    // their state.
    for (const auto& instance : {differs, same}) {
        instance->bindTo(linked.link);
        instance->update();
    }
    EXPECT_EQ(differs->currentState(), InstanceState::Incompatible);
    EXPECT_EQ(same->currentState(), InstanceState::Online);

    auto virtualOne = DeviceInstance::createVirtual("KA-204", record.tree, harness_->options);
    // A virtual instance ignores bindTo: after update it stays Virtual and keeps no link.
    virtualOne->bindTo(linked.link);
    virtualOne->update();
    EXPECT_EQ(virtualOne->getState(), InstanceState::Virtual) << "a virtual device shows no hardware";
    EXPECT_FALSE(virtualOne->link());
}

TEST_F(FleetTest, ACallOnTheIoThreadIsRefusedNotWaitedFor)
{
    auto& linked = online(k204);
    auto label = std::dynamic_pointer_cast<IOcaWorker>(rolesOf(*linked.instance).at("Dev.Channels.1.Attenuation"));
    auto status = std::make_shared<std::promise<OcaStatus>>();
    // A write always goes to the device (a read would be served from the snapshot).
    boost::asio::post(harness_->io(), [label, status] { status->set_value(label->SetLabel("Left")); });
    auto future = status->get_future();
    ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(future.get(), OcaStatusCode::ProcessingFailed);
    // The same write succeeds from the test's own thread.
    EXPECT_EQ(label->SetLabel("Left"), OcaStatusCode::OK) << "from any other thread it is asked";
}

// A device that stops answering: every wait ends by its deadline, and a recall costs one.
TEST(AgainstAFakeDevice, ARecallCostsOneTimeOutAndAReadTimesOut)
{
    Ocp1Test::FakeDevice device;
    LinkHarness harness;
    // 400 ms per call, which the bounds below bracket at 350 and 800 ms.
    harness.options.callTimeout = 400ms;
    auto linked = harness.online(device.port(), "FA-1");
    ASSERT_TRUE(linked.instance);
    const auto record = linked.instance->store();
    const auto settings = DeviceRecord::settingsOf(DeviceRecord::parse(record)->tree);
    ASSERT_EQ(settings.size(), 4u) << "gain, mute, device name and power state";

    // From here on, the device records calls but answers none.
    device.setAnswering(false);
    auto started = std::chrono::steady_clock::now();
    linked.instance->recall(record);
    auto took = std::chrono::steady_clock::now() - started;
    // Four Sets went out, yet the whole recall took about one time-out, under two, so their waits
    // overlap.
    EXPECT_GE(took, 350ms) << "the recall waited for the replies";
    EXPECT_LT(took, 800ms) << "one time-out for all, not one each";
    EXPECT_TRUE(device.waitFor([](const auto& connections) {
        std::size_t sets = 0;
        for (const auto& [ono, method] : connections.back().calls) {
            // Counts each Set in the last connection's calls by object and method: {4, 2} on the
            // gain, {5, 2} on the mute, {3, 5} on object 1 and {3, 2} on object 5.
            const bool set = (ono == Ocp1Test::FakeDevice::kGain && method == Ocp1::MethodID{4, 2}) ||
                             (ono == Ocp1Test::FakeDevice::kMute && method == Ocp1::MethodID{5, 2}) ||
                             (ono == 1 && method == Ocp1::MethodID{3, 5}) || (ono == 5 && method == Ocp1::MethodID{3, 2});
            if (set) ++sets;
        }
        return sets == 4;
    })) << "every Set went out";

    // Looked up by object number alone, with an empty class and 0.
    auto gain = std::dynamic_pointer_cast<IOcaWorker>(linked.instance->GetOcaObject({Ocp1Test::FakeDevice::kGain, {}, 0}).lock());
    std::string label;
    started = std::chrono::steady_clock::now();
    // The link does not fetch the worker's label, so this read must go to the silent device, and
    // it ends with Timeout within one time-out.
    EXPECT_EQ(gain->GetLabel(label), OcaStatusCode::Timeout);
    took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 800ms);
}

std::size_t callsOf(const Ocp1Test::FakeDevice& device, Ocp1::ONo ono, Ocp1::MethodID method)
{
    std::size_t count = 0;
    // The predicate is true at once: waitFor is used only to visit the recorded connections, and
    // calls are counted in the last one.
    device.waitFor([&](const auto& connections) {
        for (const auto& call : connections.back().calls) count += call == std::pair(ono, method) ? 1 : 0;
        return true;
    });
    return count;
}

// A value is read from the device unless a subscription keeps it current or it is younger than the
// read time-to-live; a read makes it young again.
TEST(AgainstAFakeDevice, ReadsGoToTheDeviceOnlyWhenNeitherASubscriptionNorAYoungValueCoversThem)
{
    constexpr Ocp1::MethodID getGain{4, 1};
    constexpr auto ttl = 500ms;
    Ocp1Test::FakeDevice subscribed;
    Ocp1Test::FakeDevice refusing;
    // The second device refuses the subscription manager's {3, 1} with ProcessingFailed; its
    // instance is the one that no subscription covers.
    refusing.setStatus(Ocp1::kSubscriptionManagerONo, {3, 1}, Ocp1::StatusCode::ProcessingFailed);
    LinkHarness harness;
    harness.options.readTtl = ttl;
    auto covered = harness.online(subscribed.port(), "FA-1");
    auto uncovered = harness.online(refusing.port(), "FA-1");
    ASSERT_TRUE(covered.instance && uncovered.instance);
    // Reads the gain through the proxy and checks it against the fake device's -6, with bounds of
    // -80 and 0.
    const auto gainOf = [](DeviceInstance& instance) {
        float gain{}, min{}, max{};
        auto object = std::dynamic_pointer_cast<IOcaGain>(instance.GetOcaObject({Ocp1Test::FakeDevice::kGain, {}, 0}).lock());
        EXPECT_EQ(object->GetGain(gain, min, max), OcaStatusCode::OK);
        EXPECT_EQ(std::tuple(gain, min, max), std::tuple(-6.0f, -80.0f, 0.0f));
    };
    const auto fetched = callsOf(refusing, Ocp1Test::FakeDevice::kGain, getGain);
    ASSERT_EQ(fetched, 1u) << "the link's fetch";

    std::this_thread::sleep_for(ttl + 100ms);  // the fetched values age past the time-to-live
    gainOf(*covered.instance);
    // Still one call on the subscribed device, though its value is older than the time-to-live.
    EXPECT_EQ(callsOf(subscribed, Ocp1Test::FakeDevice::kGain, getGain), 1u) << "a subscription keeps it current";
    gainOf(*uncovered.instance);
    EXPECT_EQ(callsOf(refusing, Ocp1Test::FakeDevice::kGain, getGain), fetched + 1) << "too old: asked again";
    gainOf(*uncovered.instance);
    EXPECT_EQ(callsOf(refusing, Ocp1Test::FakeDevice::kGain, getGain), fetched + 1) << "young again after the read";
}

}  // namespace FleetTests
