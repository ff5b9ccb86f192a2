// What the settings make an amplifier do wrong: AES70 calls that fail with a chosen status, and
// loads that make measurements fail; and the exact texts that refuse a wrong description of them.

#include <functional>
#include <map>

#include "InstanceState.h"
#include "TestSupport.h"

using namespace OCAModel;
using namespace VeskTest;
using DeviceLayer::InstanceState;

namespace {

class VeskFaults : public ExtensionFixture {};
class VeskLoads : public ExtensionFixture {};

// The objects of a tree by role, taken while nothing fails: a block whose reads fail cannot be walked.
using Objects = std::map<std::string, std::shared_ptr<IOcaRoot>>;

// One call to check: its label, how to run it against the object map, and the status it must give
// while the faults apply; with the faults dropped, every call must give 0.
struct Call {
    const char* name;
    std::function<OcaStatus(const Objects&)> run;
    OcaStatus whileFaulty;
};

// Looks the role up with at, which throws for a role not in the map, and casts to Interface. An
// object of another type records a failure and returns BadONo, so the status check fails too.
template <class Interface, class Method>
std::function<OcaStatus(const Objects&)> on(const std::string& role, Method method)
{
    return [role, method](const Objects& objects) {
        auto object = std::dynamic_pointer_cast<Interface>(objects.at(role));
        EXPECT_TRUE(object) << role;
        return object ? method(*object) : OcaStatusCode::BadONo;
    };
}

}  // namespace

// Each fault names an object by role or by number. As the calls show, write false leaves writes
// working and read false leaves reads working. below true extends the fault to the block's members
// and the objects under it, and a fault without status, read or write fails both reads and writes
// with DeviceError.
TEST_F(VeskFaults, TheNamedCallsFailWithTheirStatusUntilTheSettingsDropThem)
{
    const nlohmann::json faults = nlohmann::json::array({
        {{"role", "Dev.Channels.0.Mute"}, {"status", "DeviceError"}, {"write", false}},
        {{"role", "Dev.Channels.1.Attenuation"}, {"status", "Locked"}, {"read", false}},
        {{"role", "Dev.Channels.2"}, {"below", true}, {"status", "Timeout"}},
        {{"role", "DeviceManager"}, {"status", "ProcessingFailed"}, {"write", false}},
        {{"object", 5}},  // the power manager; DeviceError by default
    });
    start(settings({amplifier("F-1", "KA-M4")}));
    ASSERT_TRUE(waitForState("F-1", InstanceState::Online));
    auto instance = host->instance("F-1");
    Objects objects;
    for (auto& [role, object] : walk(*instance)) objects[role] = object;
    // Managers 1 and 5 are added by object number under the names the calls below use.
    objects["DeviceManager"] = manager<IOcaRoot>(*instance, 1);
    objects["PowerManager"] = manager<IOcaRoot>(*instance, 5);
    // The faults go to the running instance, and the objects taken before stay in use.
    extension->restoreSettings(bytesOf(settings({amplifier("F-1", "KA-M4", {{"faults", faults}})})));
    bool flag = false;
    float number = 0, lo = 0, hi = 0;
    std::string text;
    std::vector<OcaObjectIdentification> members;
    OcaPowerState power = 0;
    // Among the expected statuses, GetRole on Dev.Channels.2.Mute still returns 0 although channel
    // 2 is faulted below, and channel 3 is not touched at all.
    const std::vector<Call> calls = {
        {"mute read", on<IOcaBooleanActuator>("Dev.Channels.0.Mute", [&](auto& o) { return o.GetSetting(flag); }), OcaStatusCode::DeviceError},
        {"mute write", on<IOcaBooleanActuator>("Dev.Channels.0.Mute", [&](auto& o) { return o.SetSetting(true); }), 0},
        {"attenuation read", on<IOcaGain>("Dev.Channels.1.Attenuation", [&](auto& o) { return o.GetGain(number, lo, hi); }), 0},
        {"attenuation write", on<IOcaGain>("Dev.Channels.1.Attenuation", [&](auto& o) { return o.SetGain(-3.0f); }), OcaStatusCode::Locked},
        {"channel 2 block members", on<IOcaBlock>("Dev.Channels.2", [&](auto& o) { return o.GetMembers(members); }), OcaStatusCode::Timeout},
        {"channel 2 status below it", on<IOcaStringSensor>("Dev.Channels.2.Status.Status", [&](auto& o) { return o.GetString(text); }), OcaStatusCode::Timeout},
        {"channel 2 label write", on<IOcaStringActuator>("Dev.Channels.2.Label", [&](auto& o) { return o.SetSetting("x"); }), OcaStatusCode::Timeout},
        {"channel 2 role", on<IOcaRoot>("Dev.Channels.2.Mute", [&](auto& o) { return o.GetRole(text); }), 0},
        {"channel 3 untouched", on<IOcaBooleanActuator>("Dev.Channels.3.Mute", [&](auto& o) { return o.GetSetting(flag); }), 0},
        {"device name read", on<IOcaDeviceManager>("DeviceManager", [&](auto& o) { return o.GetDeviceName(text); }), OcaStatusCode::ProcessingFailed},
        {"serial number read", on<IOcaDeviceManager>("DeviceManager", [&](auto& o) { return o.GetSerialNumber(text); }), OcaStatusCode::ProcessingFailed},
        {"device name write", on<IOcaDeviceManager>("DeviceManager", [&](auto& o) { return o.SetDeviceName("FOH"); }), 0},
        {"power read", on<IOcaPowerManager>("PowerManager", [&](auto& o) { return o.GetState(power); }), OcaStatusCode::DeviceError},
        {"power write", on<IOcaPowerManager>("PowerManager", [&](auto& o) { return o.SetState(1); }), OcaStatusCode::DeviceError},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.run(objects), call.whileFaulty);
    }
    // A refused write changes nothing.
    auto attenuation = std::dynamic_pointer_cast<IOcaGain>(objects.at("Dev.Channels.1.Attenuation"));
    ASSERT_EQ(attenuation->GetGain(number, lo, hi), 0);
    EXPECT_EQ(number, 0.0f);

    // Dropping the faults restores every call on the same objects, and the instance count staying
    // 1 shows no new instance was announced for it.
    extension->restoreSettings(bytesOf(settings({amplifier("F-1", "KA-M4")})));
    for (const auto& call : calls) {
        SCOPED_TRACE(std::string(call.name) + " without faults");
        EXPECT_EQ(call.run(objects), 0);
    }
    EXPECT_EQ(host->instanceCount("F-1"), 1u);
}

// Each case puts one wrong faults or loads member on amplifier G-1. The message must be the path
// prefix plus the case text, and the stored settings must not change.
TEST_F(VeskFaults, WrongFaultsAndLoadsAreRefusedWithTheMemberNamedAndChangeNothing)
{
    extension = VeskExtension::Instance();
    extension->restoreSettings(bytesOf(settings({amplifier("G-1", "KA-M4")})));
    const auto before = extension->storeSettings();
    // Every message starts with the JSON path of the amplifier, so the case texts name only the
    // member inside it with its index, as in faults[1] when the first entry is valid and the
    // second is not.
    const std::string at = "Invalid settings: \"simulation\".amplifiers[0].";
    // The limits shown: status must name a failing AES70 status, so OK is refused, and a fault
    // must fail reads or writes. Load channels run 0 to 3 for a KA-M4 and may not repeat,
    // impedance lies within 1.0 to 64.0, and fault is open or short.
    const std::vector<std::tuple<std::string, nlohmann::json, std::string>> cases = {
        {"faults", "all", "faults must be an array"},
        {"faults", {1}, "faults[0] must be an object"},
        {"faults", {{{"status", "Timeout"}}}, "faults[0] must name either \"role\" or \"object\""},
        {"faults", {{{"role", "Dev"}, {"object", 100}}}, "faults[0] must name either \"role\" or \"object\""},
        {"faults", {{{"role", "Dev.Channels.4.Mute"}}}, "faults[0].role \"Dev.Channels.4.Mute\" is not an object of this model"},
        {"faults", {{{"object", 4095}}}, "faults[0].object 4095 is not an object of this model"},
        {"faults", {{{"role", "Dev"}}, {{"role", "Dev"}, {"status", "Broken"}}}, "faults[1].status \"Broken\" is not the name of a failing AES70 status"},
        {"faults", {{{"role", "Dev"}, {"status", "OK"}}}, "faults[0].status \"OK\" is not the name of a failing AES70 status"},
        {"faults", {{{"role", "Dev"}, {"read", false}, {"write", false}}}, "faults[0] fails neither reads nor writes"},
        {"faults", {{{"role", "Dev"}, {"below", "yes"}}}, "faults[0].below must be true or false"},
        {"faults", {{{"role", "Dev"}, {"mode", "read"}}}, "faults[0] has an unknown member \"mode\""},
        {"loads", {{"channel", 0}}, "loads must be an array"},
        {"loads", {{{"fault", "open"}}}, "loads[0] lacks \"channel\""},
        {"loads", {{{"channel", 4}}}, "loads[0].channel must be a whole number from 0 to 3"},
        {"loads", {{{"channel", 2}}, {{"channel", 2}}}, "loads[1] repeats channel 2"},
        {"loads", {{{"channel", 0}, {"impedance", 0.5}}}, "loads[0].impedance must lie between 1.0 and 64.0"},
        {"loads", {{{"channel", 0}, {"fault", "burnt"}}}, "loads[0].fault must be \"open\" or \"short\""},
    };
    for (const auto& [member, value, message] : cases) {
        SCOPED_TRACE(message);
        try {
            extension->restoreSettings(bytesOf(settings({amplifier("G-1", "KA-M4", {{member, value}})})));
            // Reached only if restoreSettings returned, which counts as a failure.
            ADD_FAILURE() << "accepted";
        } catch (const Common::IExtension::ExtensionInitializationException& e) {
            EXPECT_EQ(e.what(), at + message);
        }
        EXPECT_EQ(extension->storeSettings(), before);
    }
}

// Channel 1 has an open load, channel 2 a short, channel 3 a 4 ohm load, and channel 0 its default
// loudspeaker. A faulty load fails both measurements and shows as Fault in LoadStatus.
TEST_F(VeskLoads, AFaultyLoadFailsMeasurementsAndShowsInTheLoadStatus)
{
    const nlohmann::json loads = nlohmann::json::array({{{"channel", 1}, {"fault", "open"}},
                                                        {{"channel", 2}, {"fault", "short"}},
                                                        {{"channel", 3}, {"impedance", 4}}});
    // A reading the description gives itself wins over the one the fault would show.
    const nlohmann::json values = {{"Dev.Channels.2.Status.LoadStatusReason", "Shorted at the stage box"}};
    start(settings({amplifier("L-1", "KA-M4", {{"loads", loads}, {"values", values}})}));
    ASSERT_TRUE(waitForState("L-1", InstanceState::Online));
    auto instance = host->instance("L-1");

    struct Case {
        int channel;
        std::string status, reason;
        std::vector<OcaPositionNumber> positions;  // of the calibration and of the sweep alike
        // Bounds for the lowest resistance of a completed sweep; they are unused for failed
        // channels.
        float lowestImpedanceAbove, lowestImpedanceBelow;
    };
    const std::vector<OcaPositionNumber> done = {1, 2, 3, 4, 0}, failed = {1, 2, 5};
    const std::vector<Case> cases = {
        {0, "OK", "", done, 6.0f, 8.0f},  // the 8 ohm loudspeaker the channel is set up for
        {1, "Fault", "Open load", failed, 0, 0},
        {2, "Fault", "Shorted at the stage box", failed, 0, 0},
        {3, "OK", "", done, 3.0f, 4.0f},
    };
    auto handler = std::make_shared<FakeEventHandler>();
    std::map<OcaONo, std::string> names;
    for (const auto& c : cases) {
        const auto p = "Dev.Channels." + std::to_string(c.channel);
        // Both measurements start on all four channels together, and each switch is named by its
        // object number so that events can be sorted per control.
        for (const auto* measurement : {".LoadPilot.Calibration", ".ImpedanceSweep.Measurement"}) {
            auto control = find<IOcaSwitch>(*instance, p + measurement);
            names[control->GetObjectNumber()] = p + measurement;
            ASSERT_EQ(subscribe(*instance, control->GetObjectNumber(), handler), 0);
            ASSERT_EQ(control->SetPosition(1), 0);
        }
    }
    // Two healthy channels give two measurements of five events each, and two faulty channels give
    // two of three each: 2 * (2 * 5 + 2 * 3) = 32 events.
    ASSERT_TRUE(handler->waitForCount(2 * (2 * done.size() + 2 * failed.size())));
    std::map<std::string, std::vector<OcaPositionNumber>> positions;
    for (const auto& event : handler->received()) positions[names[event.emitter]].push_back(std::get<std::uint16_t>(event.value));

    for (const auto& c : cases) {
        const auto p = "Dev.Channels." + std::to_string(c.channel);
        SCOPED_TRACE(p);
        std::string text;
        ASSERT_EQ(find<IOcaStringSensor>(*instance, p + ".Status.LoadStatus")->GetString(text), 0);
        EXPECT_EQ(text, c.status);
        ASSERT_EQ(find<IOcaStringSensor>(*instance, p + ".Status.LoadStatusReason")->GetString(text), 0);
        EXPECT_EQ(text, c.reason);
        EXPECT_EQ(positions[p + ".LoadPilot.Calibration"], c.positions);
        EXPECT_EQ(positions[p + ".ImpedanceSweep.Measurement"], c.positions);
        OcaSensorReadingState state;
        auto data = find<IOcaVeskImpedanceSweepDataSensor>(*instance, p + ".ImpedanceSweep.Data");
        ASSERT_EQ(data->GetReadingState(state), 0);
        // A failed sweep leaves the data Unknown, so only completed sweeps have readings to check.
        EXPECT_EQ(state, c.positions == done ? OcaSensorReadingState::Valid : OcaSensorReadingState::Unknown);
        if (c.positions != done) continue;
        std::vector<float> resistances, phases, frequencies;
        ASSERT_EQ(data->GetReading(resistances, phases, frequencies), 0);
        // The lowest resistance tracks the load: between 6 and 8 for channel 0's 8 ohm
        // loudspeaker, and between 3 and 4 for channel 3's 4 ohm load.
        const float lowest = *std::min_element(resistances.begin(), resistances.end());
        EXPECT_GT(lowest, c.lowestImpedanceAbove);
        EXPECT_LT(lowest, c.lowestImpedanceBelow);
    }

    // The fault mended: the readings clear and a calibration succeeds.
    extension->restoreSettings(bytesOf(settings({amplifier("L-1", "KA-M4", {{"values", values}})})));
    std::string text;
    auto status = find<IOcaStringSensor>(*instance, "Dev.Channels.1.Status.LoadStatus");
    // The status is polled with waitFor until it reads OK. The reason is then empty, as the values
    // set a reason only for channel 2.
    ASSERT_TRUE(host->waitFor([&] { return status->GetString(text) == 0 && text == "OK"; }));
    ASSERT_EQ(find<IOcaStringSensor>(*instance, "Dev.Channels.1.Status.LoadStatusReason")->GetString(text), 0);
    EXPECT_EQ(text, "");
    const auto seen = handler->received().size();
    // A new calibration on channel 1 adds five events ending at position 0, the sequence of a
    // healthy channel.
    ASSERT_EQ(find<IOcaSwitch>(*instance, "Dev.Channels.1.LoadPilot.Calibration")->SetPosition(1), 0);
    ASSERT_TRUE(handler->waitForCount(seen + done.size()));
    EXPECT_EQ(std::get<std::uint16_t>(handler->received().back().value), 0);
}
