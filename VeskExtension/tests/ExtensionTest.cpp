// The extension against a recording fake of the device layer: discovery, run-time changes of the
// simulated world, events, the amplifiers' own behaviour, and the extension's life cycle.

#include <set>
#include <thread>

#include "ExtensionException.h"
#include "InstanceState.h"
#include "TestSupport.h"

using namespace OCAModel;
using namespace VeskTest;
using DeviceLayer::InstanceState;

namespace {

class VeskDiscovery : public ExtensionFixture {};
class VeskEvents : public ExtensionFixture {};
class VeskBehaviour : public ExtensionFixture {};
class VeskLifecycle : public ExtensionFixture {};

// Takes its time over every event, so that an event nobody waited for has not arrived yet; may
// flush from inside the handler, where flushing must not wait for itself.
class SlowHandler : public FakeEventHandler {
public:
    // Sleeps 100 ms before recording, so a test that read received() without flushing first would
    // see too few events.
    void OnEvent(OcaBlob context, std::weak_ptr<OcaEventData> data) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // When FlushEventsReturnsOnceEarlierWritesHaveReachedTheirHandlers sets flushFrom, this
        // call runs on the thread that delivers events. That test's waitForCount(3) succeeds only
        // if flushEvents returns here instead of waiting for the very delivery it runs inside.
        if (flushFrom) VeskExtension::flushEvents(*flushFrom);
        FakeEventHandler::OnEvent(std::move(context), std::move(data));
    }
    // Null by default, so the handler does not flush.
    Common::IExtension* flushFrom = nullptr;
};

}  // namespace

// With only a network and no simulation member, the extension announces five amplifiers, with the
// serials listed below as descriptors. It also registers 14 factories, more than the four model
// names that are announced.
TEST_F(VeskDiscovery, DefaultFleetIsAnnouncedOnlineWithEveryFactoryRegistered)
{
    extension = VeskExtension::Instance();
    // getName answers "vesk" before any settings are restored.
    EXPECT_EQ(extension->getName(), "vesk");
    extension->restoreSettings(bytesOf(nlohmann::json{{"network", "127.0.0.1"}}));
    extension->restoreDevices(host, {});

    // ASSERT so that a missing announcement ends the test before the set comparison reads a short
    // list.
    ASSERT_TRUE(waitForAnnouncements(5));
    EXPECT_EQ(host->factories().size(), 14u);
    const std::set<std::pair<std::string, std::string>> expected = {
        {"KA-X4 Pro", "VSK-1001"}, {"KA-X4 Pro", "VSK-1002"}, {"KA-M8", "VSK-2001"},
        {"KA-204", "VSK-3001"},    {"KA-X4 Lite", "VSK-4001"}};
    std::set<std::pair<std::string, std::string>> announced;
    for (const auto& a : host->announcements()) {
        announced.insert({a.typeId, a.descriptor});
        // Each announced instance reports the same descriptor it was announced with.
        EXPECT_EQ(a.instance->getDescriptor(), a.descriptor);
    }
    EXPECT_EQ(announced, expected);
    // Every expected amplifier must reach Online, and the failing descriptor is printed when one
    // does not.
    for (const auto& [type, descriptor] : expected) EXPECT_TRUE(waitForState(descriptor, InstanceState::Online)) << descriptor;
}

TEST_F(VeskDiscovery, OfflineStopsDiscoveryAndSelectingANetworkResumesIt)
{
    start(settings({amplifier("A-1", "KA-M4")}, "offline"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(host->announcements().empty());

    extension->restoreSettings(bytesOf(settings({amplifier("A-1", "KA-M4")}, "0.0.0.0")));
    ASSERT_TRUE(waitForState("A-1", InstanceState::Online));
    // The first instance is kept so its state can be checked after the network changes.
    auto first = host->instance("A-1");

    // Going offline leaves the announced instance offline, with its values.
    extension->restoreSettings(bytesOf(settings({amplifier("A-1", "KA-M4")}, "offline")));
    ASSERT_TRUE(host->waitFor([&] { return first->getState() == InstanceState::Offline; }));

    // Back on a network the amplifier is found again, as a new instance of the known device.
    host->newInstanceForKnown = true;
    // settings() without a network argument gives a document that brings discovery back, as the
    // count of two shows.
    extension->restoreSettings(bytesOf(settings({amplifier("A-1", "KA-M4")})));
    ASSERT_TRUE(host->waitFor([&] { return host->instanceCount("A-1") == 2; }));
    EXPECT_TRUE(waitForState("A-1", InstanceState::Online));
    // The old instance stays Offline while the new one is Online.
    EXPECT_EQ(first->getState(), InstanceState::Offline);
}

TEST_F(VeskDiscovery, AmplifiersAppearVanishGoOfflineAndReturnWithOtherSettings)
{
    start(settings({amplifier("A-1", "KA-X4"), amplifier("B-1", "KA-D2")}));
    ASSERT_TRUE(waitForState("A-1", InstanceState::Online));
    ASSERT_TRUE(waitForState("B-1", InstanceState::Online));
    auto a = host->instance("A-1");
    auto b = host->instance("B-1");
    auto aMute = find<IOcaBooleanActuator>(*a, "Dev.Channels.0.Mute");
    ASSERT_TRUE(aMute);

    // A goes offline, B is removed, C appears.
    extension->restoreSettings(bytesOf(settings({amplifier("A-1", "KA-X4", {{"online", false}}), amplifier("C-1", "KA-P8")})));
    ASSERT_TRUE(waitForState("C-1", InstanceState::Online));
    ASSERT_TRUE(host->waitFor([&] { return a->getState() == InstanceState::Offline && b->getState() == InstanceState::Offline; }));
    bool muted = true;
    EXPECT_EQ(aMute->GetSetting(muted), 0);  // the objects of an offline instance still answer
    // Mute was never written, so the offline object still reads false.
    EXPECT_FALSE(muted);

    // A returns with other settings: a new instance that shows them and does not match the old one.
    host->newInstanceForKnown = true;
    // A comes back with Mute true among its values, and B comes back with no values at all.
    extension->restoreSettings(bytesOf(settings({amplifier("A-1", "KA-X4", {{"values", {{"Dev.Channels.0.Mute", true}}}}),
                                                 amplifier("C-1", "KA-P8"), amplifier("B-1", "KA-D2")})));
    ASSERT_TRUE(host->waitFor([&] { return host->instanceCount("A-1") == 2 && host->instanceCount("B-1") == 2; }));
    auto aAgain = host->instance("A-1");
    ASSERT_TRUE(waitForState("A-1", InstanceState::Online));
    auto mute = find<IOcaBooleanActuator>(*aAgain, "Dev.Channels.0.Mute");
    ASSERT_EQ(mute->GetSetting(muted), 0);
    EXPECT_TRUE(muted);
    // matches is false for A because Mute differs between its two instances.
    EXPECT_FALSE(a->matches(aAgain.get()));
    // B came back as a new amplifier with factory settings, like the ones it left with.
    ASSERT_TRUE(waitForState("B-1", InstanceState::Online));
    EXPECT_TRUE(b->matches(host->instance("B-1").get()));
}

// An amplifier with ready false is NotReady, and one whose Main firmware is at major 3 and DSP at
// 4 is Incompatible. Once ready is dropped and both majors are 4, both turn Online.
TEST_F(VeskDiscovery, ReadinessAndFirmwareDecideTheInstanceState)
{
    const nlohmann::json mismatched = nlohmann::json::array(
        {{{"component", 6}, {"name", "Main"}, {"major", 3}}, {{"component", 10}, {"name", "DSP"}, {"major", 4}}});
    start(settings({amplifier("N-1", "KA-M4", {{"ready", false}}), amplifier("I-1", "KA-M4", {{"firmware", mismatched}})}));
    ASSERT_TRUE(waitForState("N-1", InstanceState::NotReady));
    ASSERT_TRUE(waitForState("I-1", InstanceState::Incompatible));

    const nlohmann::json matching = nlohmann::json::array(
        {{{"component", 6}, {"name", "Main"}, {"major", 4}}, {{"component", 10}, {"name", "DSP"}, {"major", 4}}});
    extension->restoreSettings(bytesOf(settings({amplifier("N-1", "KA-M4"), amplifier("I-1", "KA-M4", {{"firmware", matching}})})));
    EXPECT_TRUE(waitForState("N-1", InstanceState::Online));
    EXPECT_TRUE(waitForState("I-1", InstanceState::Online));
    EXPECT_EQ(host->instanceCount("N-1"), 1u);  // the same instance, brought up to date
}

TEST_F(VeskDiscovery, AFailedAnnouncementIsRetried)
{
    // The fake host fails the first announcement, and the amplifier still reaches Online, so the
    // extension announced it again.
    host->failAnnouncements = 1;
    start(settings({amplifier("R-1", "KA-M4")}));
    EXPECT_TRUE(waitForState("R-1", InstanceState::Online));
}

TEST_F(VeskEvents, ActuatorWritesReachSubscribedHandlersOnTheExtensionsThread)
{
    start(settings({amplifier("E-1", "KA-X4 Pro")}));
    ASSERT_TRUE(waitForState("E-1", InstanceState::Online));
    auto instance = host->instance("E-1");
    auto mute = find<IOcaBooleanActuator>(*instance, "Dev.Channels.1.Mute");
    auto gain = find<IOcaGain>(*instance, "Dev.Channels.1.Attenuation");
    ASSERT_TRUE(mute && gain);
    auto handler = std::make_shared<FakeEventHandler>();
    // Subscribing the same handler twice for the same object succeeds and, as the count of two
    // events below shows, does not double deliveries.
    ASSERT_EQ(subscribe(*instance, mute->GetObjectNumber(), handler), 0);
    ASSERT_EQ(subscribe(*instance, mute->GetObjectNumber(), handler), 0);  // once is enough

    ASSERT_EQ(mute->SetSetting(true), 0);
    ASSERT_EQ(mute->SetSetting(true), 0);  // no change, no event
    ASSERT_EQ(mute->SetSetting(false), 0);
    // Waiting for two events and then checking that the size is exactly two confirms that the
    // repeated true produced none.
    ASSERT_TRUE(handler->waitForCount(2));
    auto received = handler->received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].emitter, mute->GetObjectNumber());
    // The event names property 5.1, and its value holds the written bool.
    EXPECT_EQ(received[0].property, (OcaPropertyID{5, 1}));
    EXPECT_EQ(received[0].value, OcaValueHolder{true});
    EXPECT_EQ(received[1].value, OcaValueHolder{false});
    // Delivery happens on a thread other than the test's, which is why waitForCount is needed.
    EXPECT_NE(received[0].thread, std::this_thread::get_id());

    // After unsubscribing, a later event of another object overtakes nothing for this handler.
    auto subscriptions = manager<IOcaSubscriptionManager>(*instance, SubscriptionManagerONo);
    // Once the mute subscription is removed, the mute write is followed by a gain write reported
    // to a second handler. Events arrive in order, so by the time the gain event has arrived, a
    // mute event would already have reached the first handler, and its count of two shows none
    // did.
    ASSERT_EQ(subscriptions->RemoveSubscription({mute->GetObjectNumber(), propertyChangedEventID()}, handler), 0);
    auto other = std::make_shared<FakeEventHandler>();
    ASSERT_EQ(subscribe(*instance, gain->GetObjectNumber(), other), 0);
    ASSERT_EQ(mute->SetSetting(true), 0);
    ASSERT_EQ(gain->SetGain(-3.0f), 0);
    ASSERT_TRUE(other->waitForCount(1));
    EXPECT_EQ(other->received()[0].value, OcaValueHolder{-3.0f});
    EXPECT_EQ(other->received()[0].property, (OcaPropertyID{4, 1}));
    EXPECT_EQ(handler->received().size(), 2u);

    // An object number with no object gives BadONo, and an empty weak_ptr as handler gives
    // ParameterError.
    EXPECT_EQ(subscribe(*instance, 4095, other), OcaStatusCode::BadONo);
    EXPECT_EQ(subscriptions->AddSubscription({gain->GetObjectNumber(), propertyChangedEventID()},
                                             std::weak_ptr<IOcaEventHandler>(), {}),
              OcaStatusCode::ParameterError);
}

TEST_F(VeskEvents, FlushEventsReturnsOnceEarlierWritesHaveReachedTheirHandlers)
{
    start(settings({amplifier("E-3", "KA-M4")}));
    ASSERT_TRUE(waitForState("E-3", InstanceState::Online));
    auto instance = host->instance("E-3");
    auto gain = find<IOcaGain>(*instance, "Dev.Channels.0.Attenuation");
    ASSERT_TRUE(gain);
    auto handler = std::make_shared<SlowHandler>();
    ASSERT_EQ(subscribe(*instance, gain->GetObjectNumber(), handler), 0);
    // SlowHandler takes 100 ms per event, so the value checked right after flushEvents is there
    // only because flushEvents waited for it. The loop runs twice, so the second check also sees
    // the newer value last.
    for (float value : {-1.0f, -2.0f}) {
        ASSERT_EQ(gain->SetGain(value), 0);
        VeskExtension::flushEvents(*extension);
        const auto received = handler->received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().value, OcaValueHolder{value});
    }

    // From here the handler itself flushes while handling the third event.
    handler->flushFrom = extension.get();
    ASSERT_EQ(gain->SetGain(-3.0f), 0);
    ASSERT_TRUE(handler->waitForCount(3));

    extension->shutdown();
    VeskExtension::flushEvents(*extension);  // nothing will be delivered any more: no waiting
}

// The failing handler is subscribed first, yet the second handler still gets every event.
TEST_F(VeskEvents, ChangesOfTheWorldAndOfManagersAreReportedAndAFailingHandlerStopsNoOne)
{
    start(settings({amplifier("E-2", "KA-M4")}));
    ASSERT_TRUE(waitForState("E-2", InstanceState::Online));
    auto instance = host->instance("E-2");
    auto status = find<IOcaStringSensor>(*instance, "Dev.Channels.2.Status.Status");
    ASSERT_TRUE(status);
    auto failing = std::make_shared<FakeEventHandler>();
    failing->failOnEvent = true;
    auto handler = std::make_shared<FakeEventHandler>();
    ASSERT_EQ(subscribe(*instance, status->GetObjectNumber(), failing), 0);
    ASSERT_EQ(subscribe(*instance, status->GetObjectNumber(), handler), 0);
    ASSERT_EQ(subscribe(*instance, DeviceManagerONo, handler), 0);
    // Object 5 is used as the power manager by the manager<IOcaPowerManager> call below.
    ASSERT_EQ(subscribe(*instance, 5, handler), 0);

    // Changing a reading through the settings at run time is reported like a write: the status
    // sensor's new text arrives as an event, and GetString returns it.
    extension->restoreSettings(bytesOf(settings({amplifier(
        "E-2", "KA-M4", {{"values", {{"Dev.Channels.2.Status.Status", "Fault: short circuit"}}}})})));
    ASSERT_TRUE(handler->waitForCount(1));
    EXPECT_EQ(handler->received()[0].value, OcaValueHolder{std::string("Fault: short circuit")});
    std::string text;
    EXPECT_EQ(status->GetString(text), 0);
    EXPECT_EQ(text, "Fault: short circuit");

    // The device name change arrives as property 3.4 from object 1, and the power state 2 arrives
    // as a uint8 from object 5, both after the status event and in the order of the calls.
    ASSERT_EQ(manager<IOcaDeviceManager>(*instance, 1)->SetDeviceName("FOH"), 0);
    ASSERT_EQ(manager<IOcaPowerManager>(*instance, 5)->SetState(2), 0);
    ASSERT_TRUE(handler->waitForCount(3));
    const auto received = handler->received();
    EXPECT_EQ(received[1].emitter, 1u);
    EXPECT_EQ(received[1].property, (OcaPropertyID{3, 4}));
    EXPECT_EQ(received[1].value, OcaValueHolder{std::string("FOH")});
    EXPECT_EQ(received[2].emitter, 5u);
    EXPECT_EQ(received[2].value, OcaValueHolder{std::uint8_t{2}});
}

// With drift on, temperature levels change without any write: three events arrive from the eight
// subscribed sensors, each value within 24 to 71.
TEST_F(VeskEvents, SensorsDriftWhileTheAmplifierRuns)
{
    auto initial = settings({amplifier("D-1", "KA-P8")});
    initial["simulation"]["drift"] = true;
    start(initial);
    ASSERT_TRUE(waitForState("D-1", InstanceState::Online));
    auto instance = host->instance("D-1");
    auto handler = std::make_shared<FakeEventHandler>();
    for (int n = 0; n < 8; ++n) {
        auto temperature = find<IOcaUint8Sensor>(*instance, "Dev.Channels." + std::to_string(n) + ".Status.TempLevel");
        ASSERT_EQ(subscribe(*instance, temperature->GetObjectNumber(), handler), 0);
    }
    ASSERT_TRUE(handler->waitForCount(3));
    for (const auto& event : handler->received()) {
        const auto value = std::get<std::uint8_t>(event.value);
        EXPECT_GE(value, 24);
        EXPECT_LE(value, 71);
    }
}

// Writing true to Soft emits true and then false, as the reset clears itself. Channel settings
// return to their factory values, false and empty, but the device name set through the device
// manager survives.
TEST_F(VeskBehaviour, SoftResetClearsItselfAndRestoresFactorySettings)
{
    start(settings({amplifier("S-1", "KA-X4 Pro")}));
    ASSERT_TRUE(waitForState("S-1", InstanceState::Online));
    auto instance = host->instance("S-1");
    auto reset = find<IOcaBooleanActuator>(*instance, "Dev.Reset.Soft");
    auto mute = find<IOcaBooleanActuator>(*instance, "Dev.Channels.0.Mute");
    auto label = find<IOcaStringActuator>(*instance, "Dev.Channels.0.Label");
    auto deviceManager = manager<IOcaDeviceManager>(*instance, 1);
    ASSERT_EQ(mute->SetSetting(true), 0);
    ASSERT_EQ(label->SetSetting("Kick"), 0);
    ASSERT_EQ(deviceManager->SetDeviceName("Side fill"), 0);
    auto handler = std::make_shared<FakeEventHandler>();
    ASSERT_EQ(subscribe(*instance, reset->GetObjectNumber(), handler), 0);

    ASSERT_EQ(reset->SetSetting(true), 0);
    ASSERT_TRUE(handler->waitForCount(2));
    EXPECT_EQ(handler->received()[0].value, OcaValueHolder{true});
    EXPECT_EQ(handler->received()[1].value, OcaValueHolder{false});
    bool value = true;
    EXPECT_EQ(reset->GetSetting(value), 0);
    EXPECT_FALSE(value);
    EXPECT_EQ(mute->GetSetting(value), 0);
    EXPECT_FALSE(value);
    std::string text;
    EXPECT_EQ(label->GetSetting(text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(deviceManager->GetDeviceName(text), 0);
    EXPECT_EQ(text, "Side fill");

    // Without hardware nothing confirms the reset.
    auto virtualInstance = host->factories().at("KA-X4 Pro")->createInstance();
    auto virtualReset = find<IOcaBooleanActuator>(*virtualInstance, "Dev.Reset.Soft");
    ASSERT_EQ(virtualReset->SetSetting(true), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(virtualReset->GetSetting(value), 0);
    EXPECT_TRUE(value);
}

// Before any sweep the data reads Unknown and position 1 is enabled. Setting it walks the switch
// through 1, 2, 3, 4 and back to 0, and the data then turns Valid.
TEST_F(VeskBehaviour, ImpedanceSweepStepsOneToFourToZeroAndFillsItsData)
{
    start(settings({amplifier("W-1", "KA-X4 Pro")}));
    ASSERT_TRUE(waitForState("W-1", InstanceState::Online));
    auto instance = host->instance("W-1");
    auto sweep = find<IOcaSwitch>(*instance, "Dev.Channels.1.ImpedanceSweep.Measurement");
    auto data = find<IOcaVeskImpedanceSweepDataSensor>(*instance, "Dev.Channels.1.ImpedanceSweep.Data");
    ASSERT_TRUE(sweep && data);
    OcaSensorReadingState state;
    ASSERT_EQ(data->GetReadingState(state), 0);
    EXPECT_EQ(state, OcaSensorReadingState::Unknown);
    bool enabled = false;
    ASSERT_EQ(sweep->GetPositionEnabled(1, enabled), 0);
    EXPECT_TRUE(enabled);
    auto handler = std::make_shared<FakeEventHandler>();
    ASSERT_EQ(subscribe(*instance, sweep->GetObjectNumber(), handler), 0);

    ASSERT_EQ(sweep->SetPosition(1), 0);
    ASSERT_TRUE(handler->waitForCount(5));
    std::vector<OcaPositionNumber> positions;
    for (const auto& event : handler->received()) positions.push_back(std::get<std::uint16_t>(event.value));
    EXPECT_EQ(positions, (std::vector<OcaPositionNumber>{1, 2, 3, 4, 0}));

    ASSERT_EQ(data->GetReadingState(state), 0);
    EXPECT_EQ(state, OcaSensorReadingState::Valid);
    std::vector<float> resistances, phases, frequencies;
    ASSERT_EQ(data->GetReading(resistances, phases, frequencies), 0);
    // The points lie on the frequency grid that stored sweeps are read back with: 148 points from
    // 21 Hz to 19313 Hz, with no point at 200 Hz (193 is followed by 216).
    ASSERT_EQ(frequencies.size(), 148u);
    ASSERT_EQ(resistances.size(), frequencies.size());
    ASSERT_EQ(phases.size(), frequencies.size());
    EXPECT_EQ(frequencies.front(), 21.0f);
    EXPECT_EQ(frequencies[49], 193.0f);
    EXPECT_EQ(frequencies[50], 216.0f);
    EXPECT_EQ(frequencies.back(), 19313.0f);
    EXPECT_TRUE(std::is_sorted(frequencies.begin(), frequencies.end()));
    // A loudspeaker: its impedance peaks at the bass resonance and never falls far below the
    // voice coil's resistance; the phase turns from inductive to capacitive across the peak.
    const auto peak = std::max_element(resistances.begin(), resistances.end()) - resistances.begin();
    // A peak above index 4 with at least three points after it keeps peak / 2 and peak + 3 on the
    // grid, as points on either side of the resonance.
    ASSERT_GT(peak, 4);
    ASSERT_LT(peak + 3, static_cast<std::ptrdiff_t>(resistances.size()));
    EXPECT_GT(frequencies[peak], 40.0f);
    EXPECT_LT(frequencies[peak], 90.0f);
    EXPECT_GT(resistances[peak], 30.0f);
    EXPECT_GT(*std::min_element(resistances.begin(), resistances.end()), 6.0f);
    EXPECT_GT(phases[peak / 2], 0.0f);
    EXPECT_LT(phases[peak + 3], 0.0f);

    // A new sweep cannot start while one runs (at real speed now, so it is still running).
    auto slow = settings({amplifier("W-1", "KA-X4 Pro")});
    // time_scale 1.0 runs the simulation in real time, so right after SetPosition(1) the sweep is
    // still running. Position 1 is then disabled, and a second request gives InvalidRequest.
    slow["simulation"]["time_scale"] = 1.0;
    extension->restoreSettings(bytesOf(slow));
    ASSERT_EQ(sweep->SetPosition(1), 0);
    ASSERT_EQ(sweep->GetPositionEnabled(1, enabled), 0);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(sweep->SetPosition(1), OcaStatusCode::InvalidRequest);
}

// Channel 3's LoadStatus reading is set to an open-load fault, so its calibration stops at 1, 2, 5
// while channel 0's runs 1, 2, 3, 4, 0: eight events in all.
TEST_F(VeskBehaviour, LoadPilotCalibrationMeasuresOrFails)
{
    start(settings({amplifier("L-1", "KA-M4", {{"values", {{"Dev.Channels.3.Status.LoadStatus", "Fault: open load"}}}})}));
    ASSERT_TRUE(waitForState("L-1", InstanceState::Online));
    auto instance = host->instance("L-1");
    auto healthy = find<IOcaSwitch>(*instance, "Dev.Channels.0.LoadPilot.Calibration");
    auto faulty = find<IOcaSwitch>(*instance, "Dev.Channels.3.LoadPilot.Calibration");
    auto lastCalibrated = find<IOcaUint64Sensor>(*instance, "Dev.Channels.0.LoadPilot.LastCalibrationTime");
    auto readLow = find<IOcaFloat32Sensor>(*instance, "Dev.Channels.0.LoadPilot.Low.ReadImpedance");
    auto handler = std::make_shared<FakeEventHandler>();
    ASSERT_EQ(subscribe(*instance, healthy->GetObjectNumber(), handler), 0);
    ASSERT_EQ(subscribe(*instance, faulty->GetObjectNumber(), handler), 0);

    // Seconds from std::time; the stored calibration time must not be earlier than this.
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    ASSERT_EQ(faulty->SetPosition(1), 0);
    ASSERT_EQ(healthy->SetPosition(1), 0);
    ASSERT_TRUE(handler->waitForCount(8));
    std::vector<OcaPositionNumber> healthyPositions, faultyPositions;
    for (const auto& event : handler->received()) {
        (event.emitter == healthy->GetObjectNumber() ? healthyPositions : faultyPositions)
            .push_back(std::get<std::uint16_t>(event.value));
    }
    EXPECT_EQ(healthyPositions, (std::vector<OcaPositionNumber>{1, 2, 3, 4, 0}));
    EXPECT_EQ(faultyPositions, (std::vector<OcaPositionNumber>{1, 2, 5}));
    std::uint64_t when = 0, lo, hi;
    ASSERT_EQ(lastCalibrated->GetReading(when, lo, hi), 0);
    EXPECT_GE(when, before);
    float impedance = 0, flo, fhi;
    ASSERT_EQ(readLow->GetReading(impedance, flo, fhi), 0);
    EXPECT_GT(impedance, 4.0f);

    // In standby nothing can be measured.
    ASSERT_EQ(manager<IOcaPowerManager>(*instance, 5)->SetState(2), 0);
    bool enabled = true;
    ASSERT_EQ(healthy->GetPositionEnabled(1, enabled), 0);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(healthy->SetPosition(1), OcaStatusCode::InvalidRequest);
}

// Without a firmware member, component 7 is present, 6 and 10 share a major, and 11 takes the
// serial's digits, 123 for SN-000123. A given firmware list is reported in its order, and the
// model description's version 7.1.3 matches the major, minor and build of the component 6 entry.
TEST_F(VeskBehaviour, FirmwareVersionsAreReportedPerComponent)
{
    const nlohmann::json firmware = nlohmann::json::array({{{"component", 6}, {"name", "Main"}, {"major", 7}, {"minor", 1}, {"build", 3}},
                                                           {{"component", 10}, {"name", "DSP"}, {"major", 7}},
                                                           {{"component", 11}, {"name", "Serial"}, {"major", 4242}}});
    start(settings({amplifier("SN-000123", "KA-408"), amplifier("F-2", "KA-408", {{"firmware", firmware}})}));
    ASSERT_TRUE(waitForState("F-2", InstanceState::Online));
    ASSERT_TRUE(waitForState("SN-000123", InstanceState::Online));

    std::vector<OcaVersion> versions;
    ASSERT_EQ(manager<IOcaFirmwareManager>(*host->instance("SN-000123"), 3)->GetComponentVersions(versions), 0);
    std::map<std::uint16_t, std::uint32_t> majors;
    for (const auto& v : versions) majors[v.Component] = v.Major;
    EXPECT_TRUE(majors.count(7));
    EXPECT_EQ(majors.at(6), majors.at(10));
    EXPECT_EQ(majors.at(11), 123u);  // the digits of the serial

    auto given = host->instance("F-2");
    ASSERT_EQ(manager<IOcaFirmwareManager>(*given, 3)->GetComponentVersions(versions), 0);
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions[0], (OcaVersion{7, 1, 3, 6, "Main"}));
    EXPECT_EQ(versions[2].Major, 4242u);
    OcaModelDescription description;
    ASSERT_EQ(manager<IOcaDeviceManager>(*given, 1)->GetModelDescription(description), 0);
    EXPECT_EQ(description.Name, "KA-408");
    EXPECT_EQ(description.Version, "7.1.3");
}

// After shutdown, new settings are still accepted but a second amplifier is not announced within
// 300 ms, and restoreDevices throws ExtensionException.
TEST_F(VeskLifecycle, ShutdownJoinsTheThreadsAndEndsDiscovery)
{
    start(settings({amplifier("Z-1", "KA-M4")}));
    ASSERT_TRUE(waitForState("Z-1", InstanceState::Online));
    extension->shutdown();
    const auto announced = host->announcements().size();
    extension->restoreSettings(bytesOf(settings({amplifier("Z-1", "KA-M4"), amplifier("Z-2", "KA-M4")})));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(host->announcements().size(), announced);
    EXPECT_THROW(extension->restoreDevices(host, {}), Common::ExtensionException);
    extension->shutdown();  // twice is harmless

    // Released without shutdown: the destructor ends the threads.
    auto other = VeskExtension::Instance();
    other->restoreDevices(host, {});
    other.reset();
}

TEST_F(VeskLifecycle, DiscoveryNeedsTheDeviceLayer)
{
    extension = VeskExtension::Instance();
    // An empty weak_ptr for the host makes restoreDevices throw.
    EXPECT_THROW(extension->restoreDevices(std::weak_ptr<Common::IDeviceComponentHost>(), {}), Common::ExtensionException);
}
