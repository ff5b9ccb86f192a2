// Property bindings on simulated amplifiers, in the backend as the service composes it: every kind
// writes, reads back and agrees with the native API's rendering of its object; conversions and
// refusals reach the amplifier as the user interface expects; a missing object fails only when used.

#include <functional>

#include "BindingFailure.h"
#include "FakeFrame.h"
#include "SimulatedAmplifiers.h"
#include "TovaOcaActuatorProperty.h"
#include "TovaOcaChannelsBlockProperty.h"
#include "TovaOcaDeviceNameProperty.h"
#include "TovaOcaSensorProperty.h"
#include "TovaOcaStaticSensorProperty.h"
#include "TovaOcaStatusSensorProperty.h"

using namespace OCAModel;
using namespace TVAL;
using nlohmann::json;
using TVALTest::bindingFailureOf;
using TVALTest::Amplifier;

namespace {

using Binder = std::function<std::shared_ptr<ITovaOcaProperty>(const Amplifier&)>;

// Returns a Binder that binds key to the actuator found under role in the amplifier's role lookup.
// The template picks the interface and value type, and each call of the Binder creates a fresh
// binding.
template <class Interface, class T>
Binder actuator(const char* key, const char* role)
{
    return [=](const Amplifier& a) { return TovaOcaActuatorProperty<Interface, T>::create(key, role, *a.roles); };
}

// The sensor counterpart of actuator, with the same role lookup.
template <class Interface, class T>
Binder sensor(const char* key, const char* role)
{
    return [=](const Amplifier& a) { return TovaOcaSensorProperty<Interface, T>::create(key, role, *a.roles); };
}

// The power manager is bound by its identification on the active instance, not by role.
Binder power()
{
    return [](const Amplifier& a) {
        return TovaOcaActuatorProperty<IOcaPowerManager, std::uint8_t>::create(
            "power_status", TovaOcaProperty::objectOf(*a.instance, powerManagerIdentification()));
    };
}

// The frame is captured as a shared pointer, so it outlives the test body's use of the Binder.
Binder deviceName(std::shared_ptr<TVALTest::FakeFrame> frame)
{
    return [frame](const Amplifier& a) {
        return TovaOcaDeviceNameProperty::create(TovaOcaProperty::objectOf(*a.instance, deviceManagerIdentification()),
                                                 frame);
    };
}

// How a value shows on the device: a member of the native rendering of the object, or, where the
// rendering has none, the object's own getter.
using Seen = std::function<json(const json& rendering, IOcaRoot& object)>;

// A member the rendering lacks comes back as null json, which then fails the comparison.
Seen member(const char* name)
{
    return [=](const json& rendering, IOcaRoot&) { return rendering.value(name, json()); };
}

// The reference dynamic_cast throws if the bound object is not a string actuator, which fails the
// case.
const Seen stringSetting = [](const json&, IOcaRoot& object) {
    std::string value;
    EXPECT_EQ(dynamic_cast<IOcaStringActuator&>(object).GetSetting(value), 0);
    return json(value);
};

const Seen deviceNameOf = [](const json&, IOcaRoot& object) {
    std::string value;
    EXPECT_EQ(dynamic_cast<IOcaDeviceManager&>(object).GetDeviceName(value), 0);
    return json(value);
};

// Builds the single-key object that fromJson takes and that toJson output is compared against.
json body(const std::shared_ptr<ITovaOcaProperty>& binding, json value)
{
    return json{{binding->getKey(), std::move(value)}};
}


class PropertyBindings : public TVALTest::SimulatedAmplifiers {};

}  // namespace

// Covers each binding kind once: a write, a read-back through toJson, and what the device's native
// API shows for the same object.
TEST_F(PropertyBindings, EveryKindWritesReadsBackAndAgreesWithTheNativeRendering)
{
    // Sensors are given their readings by the simulation; actuators are written through the binding.
    start({amplifier("B-1", "KA-P8",
                     {{"values",
                       {{"Dev.PSU.Status.TempLevel", 57},
                        {"Dev.PSU.BEL.ActualCurrent", 2.5},
                        {"Dev.Channels.0.AmpGain", 30.5},
                        {"Dev.Channels.0.LoadPilot.LastCalibrationTime", 1700000000},
                        {"Dev.Channels.0.Bridged", true},
                        {"Dev.Status.StatusReason", "Fan 2 slow"},
                        {"Dev.Status.Status", "Warning: fan 2"}}}})});
    // The frame's channel list "7", "8" is what the channels block case expects to read back as "7
    // 8".
    const auto amp = amplifierOf("B-1");
    const auto frame = std::make_shared<TVALTest::FakeFrame>(amp.id(), std::vector<std::string>{"7", "8"});

    struct Case {
        const char* kind;
        Binder bind;
        json written;  // null: a sensor, whose fromJson must change nothing
        json read;
        Seen seen;
        json seenValue;
    };
    // Power written as 0 reads back 0 while the device shows State 2. The status sensor reads 1
    // for "Warning: fan 2", the category the last test spells out. A float written as the text
    // "12.5" reads back as the number 12.5.
    const std::vector<Case> cases = {
        {"boolean actuator", actuator<IOcaBooleanActuator, bool>("selected", "Dev.Selected"), true, true,
         member("Setting"), true},
        {"float actuator", actuator<IOcaFloat32Actuator, float>("fuse_current_limit", "Dev.PSU.BEL.NomCurrent"), "12.5",
         12.5, member("Setting"), 12.5},
        {"gain", actuator<IOcaGain, float>("attenuation", "Dev.Channels.0.Attenuation"), -6.5, -6.5, member("Gain"), -6.5},
        {"switch", actuator<IOcaSwitch, std::uint16_t>("fuse_type", "Dev.PSU.BEL.DesiredType"), 3, 3u,
         member("Position"), 3},
        {"power manager", power(), 0, 0u, member("State"), 2},
        {"string actuator", actuator<IOcaStringActuator, std::string>("label", "Dev.Channels.0.Label"), "Front left",
         "Front left", stringSetting, "Front left"},
        {"device name", deviceName(frame), "Stage left", "Stage left", deviceNameOf, "Stage left"},
        {"uint8 sensor", sensor<IOcaUint8Sensor, std::uint8_t>("temperature_psm", "Dev.PSU.Status.TempLevel"), nullptr,
         57u, member("Reading"), 57},
        {"float sensor", sensor<IOcaFloat32Sensor, float>("fuse_actual_limit", "Dev.PSU.BEL.ActualCurrent"), nullptr, 2.5,
         member("Reading"), 2.5},
        {"level sensor", sensor<IOcaLevelSensor, float>("gain", "Dev.Channels.0.AmpGain"), nullptr, 30.5,
         member("Reading"), 30.5},
        {"uint64 sensor",
         sensor<IOcaUint64Sensor, std::uint64_t>("last_calibration", "Dev.Channels.0.LoadPilot.LastCalibrationTime"),
         nullptr, 1700000000u, member("Reading"), 1700000000},
        {"boolean sensor", sensor<IOcaBooleanSensor, bool>("bridged", "Dev.Channels.0.Bridged"), nullptr, true,
         member("Reading"), true},
        {"string sensor", sensor<IOcaStringSensor, std::string>("mon_frame_reason", "Dev.Status.StatusReason"), nullptr,
         "Fan 2 slow", member("String"), "Fan 2 slow"},
        {"status sensor",
         [](const Amplifier& a) {
             return TovaOcaStatusSensorProperty::create("mon_frame_status", "Dev.Status.Status", *a.roles);
         },
         nullptr, 1u, member("String"), "Warning: fan 2"},
        {"channels block",
         [frame](const Amplifier& a) {
             return TovaOcaChannelsBlockProperty::create("channels", "Dev.Channels", *a.instance, frame);
         },
         nullptr, "7 8", member("Role"), "Dev.Channels"},
    };
    // Each case binds afresh under the device lock, the way frames use bindings.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto lock = amp.lock();
        const auto binding = c.bind(amp);
        const auto object = binding->getObject().lock();
        // ASSERT leaves the whole test, not just this case, when a binding finds no object.
        ASSERT_TRUE(object);
        if (c.written.is_null()) {
            // Sensors still receive a write, so the read that follows shows that fromJson left the
            // reading unchanged.
            binding->fromJson(body(binding, "ignored"));
        } else {
            binding->fromJson(body(binding, c.written));
        }
        // Texts, not values: the dump shows the JSON kind (12.5 against "12.5", 3 against 3.0).
        EXPECT_EQ(binding->toJson().dump(), body(binding, c.read).dump());
        // The native rendering is fetched by the bound object's number, tying both views to one
        // object.
        EXPECT_EQ(c.seen(rendered(amp, object->GetObjectNumber()), *object), c.seenValue);
    }

    // A fixed fact has no object and reads as its text.
    const auto fixed = TovaOcaStaticSensorProperty<std::string>::create("frame_type", "vesk");
    // A static property is bound to no device object, so its weak reference is expired from the
    // start.
    EXPECT_TRUE(fixed->getObject().expired());
    EXPECT_EQ(fixed->toJson(), json({{"frame_type", "vesk"}}));
}

// Each case writes through a fresh binding, but device state persists across cases, so the order
// matters. The switch holds 3 after the "65539" case, and the refused "-1" and 9 cases expect that
// 3 to remain.
TEST_F(PropertyBindings, WrittenTextsAndNumbersAreConvertedAndRefusedWritesKeepTheValue)
{
    start({amplifier("C-1", "KA-P8")});
    const auto amp = amplifierOf("C-1");
    const auto frame = std::make_shared<TVALTest::FakeFrame>(amp.id());
    const auto mute = actuator<IOcaBooleanActuator, bool>("mute", "Dev.Channels.1.Mute");
    const auto fuseType = actuator<IOcaSwitch, std::uint16_t>("fuse_type", "Dev.PSU.BEL.DesiredType");
    // 65 characters: the label and device name cases below both expect this length to be refused.
    const std::string tooLong(65, 'x');

    struct Case {
        const char* name;
        Binder bind;
        json written;
        json read;             // after the write, whether it succeeded or not
        std::string refusal;   // the message of a refused write
        const char* member;    // of the native rendering, "" when it has none
        json rendered;
    };
    const std::vector<Case> cases = {
        {"exactly \"true\" is true", mute, "true", true, "", "Setting", true},
        {"other texts are false", mute, "TRUE", false, "", "Setting", false},
        {"2 is true", mute, 2, true, "", "Setting", true},
        {"0.7 has the whole part 0", mute, 0.7, false, "", "Setting", false},
        {"power 5 is on", power(), 5, 1u, "", "State", 1},
        {"power \"256\" is cut to 8 bits: standby", power(), "256", 0u, "", "State", 2},
        {"a switch position is cut to 16 bits", fuseType, "65539", 3u, "", "Position", 3},
        {"\"-1\" is position 65535, which the device refuses", fuseType, "-1", 3u, "Can not set switch position.",
         "Position", 3},
        {"a position past the last", fuseType, 9, 3u, "Can not set switch position.", "Position", 3},
        {"a gain below its minimum", actuator<IOcaGain, float>("attenuation", "Dev.Channels.0.Attenuation"), -100, 0.0,
         "Gain value can not be set", "Gain", 0.0},
        {"a setting above its maximum",
         actuator<IOcaFloat32Actuator, float>("fuse_current_limit", "Dev.PSU.BEL.NomCurrent"), 50, 16.0,
         "Can not read setting.", "Setting", 16.0},
        {"a label too long", actuator<IOcaStringActuator, std::string>("label", "Dev.Channels.0.Label"), tooLong, "",
         "Can not set string value.", "", nullptr},
        {"a device name too long", deviceName(frame), tooLong, "C-1", "Failed to update device name", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lock = amp.lock();
        const auto binding = c.bind(amp);
        // The table's refusal is empty for writes that are accepted.
        EXPECT_EQ(bindingFailureOf([&] { binding->fromJson(body(binding, c.written)); }, binding->getKey()), c.refusal);
        EXPECT_EQ(binding->toJson().dump(), body(binding, c.read).dump());
        // The label and device name cases have no rendered member, so only their read-back is
        // checked.
        if (*c.member != '\0') {
            EXPECT_EQ(rendered(amp, binding->getObject().lock()->GetObjectNumber())[c.member], c.rendered);
        }
    }
}

// Bindings to absent or mistyped objects are created without error and fail only when read or
// written.
TEST_F(PropertyBindings, AMissingObjectFailsWhenUsedNeverWhenBound)
{
    // The KA-M4 has no fuse block; "Dev.Selected" is a boolean actuator, not a gain.
    start({amplifier("M-1", "KA-M4"), amplifier("GONE-1", "KA-M4")});
    const auto amp = amplifierOf("M-1");
    // Held in a variable so it can be released before the network is changed below.
    auto lock = amp.lock();
    // The last binding asks for a gain under a role whose object is a boolean actuator, and is
    // expected to fail like a missing one.
    const std::vector<std::shared_ptr<ITovaOcaProperty>> bindings = {
        TovaOcaActuatorProperty<IOcaFloat32Actuator, float>::create("fuse_current_limit", "Dev.PSU.BEL.NomCurrent",
                                                                    *amp.roles),
        TovaOcaSensorProperty<IOcaFloat32Sensor, float>::create("fuse_actual_limit", "Dev.PSU.BEL.ActualCurrent",
                                                                *amp.roles),
        TovaOcaStatusSensorProperty::create("mon_frame_status", "Dev.PSU.BEL.Status", *amp.roles),
        TovaOcaActuatorProperty<IOcaGain, float>::create("attenuation", "Dev.Selected", *amp.roles),
    };
    for (const auto& binding : bindings) {
        SCOPED_TRACE(binding->getKey());
        EXPECT_EQ(bindingFailureOf([&] { binding->toJson(); }, binding->getKey()), "This property does not exist.");
    }
    // A role the model lacks leaves the binding with no object at all.
    EXPECT_TRUE(bindings[0]->getObject().expired());
    EXPECT_EQ(bindingFailureOf([&] { bindings[0]->fromJson(body(bindings[0], 20)); }, "fuse_current_limit"),
              "This property does not exist.");
    EXPECT_EQ(bindingFailureOf([&] { bindings[3]->fromJson(body(bindings[3], -3)); }, "attenuation"),
              "This property does not exist.");
    lock.unlock();

    // An amplifier nobody adopted leaves the network: its device and objects go, and its bindings fail.
    std::shared_ptr<ITovaOcaProperty> orphan;
    {
        // Scoped so the lock on the leaving amplifier is released before the world changes.
        const auto gone = amplifierOf("GONE-1");
        const auto goneLock = gone.lock();
        orphan = TovaOcaActuatorProperty<IOcaBooleanActuator, bool>::create("selected", "Dev.Selected", *gone.roles);
        EXPECT_EQ(orphan->toJson(), json({{"selected", false}}));
    }
    // GONE-1 is marked offline while M-1 stays. The test waits for the binding's object to expire
    // rather than assuming removal is immediate.
    change({amplifier("M-1", "KA-M4"), amplifier("GONE-1", "KA-M4", {{"online", false}})});
    ASSERT_TRUE(TVALTest::eventually([&] { return orphan->getObject().expired(); }));
    EXPECT_EQ(bindingFailureOf([&] { orphan->toJson(); }, "selected"), "This property does not exist.");
}

// "First" follows the order OK, Warning, Fault, not position in the text: "Fault cleared, OK"
// reads 0 and "Warning then Fault" reads 1. The match is case-sensitive, so "ok" and "" both read
// 3.
TEST_F(PropertyBindings, AStatusTextReadsAsTheFirstOfOkWarningFaultItHolds)
{
    const std::vector<std::pair<std::string, int>> statuses = {
        {"OK", 0},         {"Warning: fan 2", 1}, {"Fan Warning", 1}, {"Fault", 2},
        {"", 3},           {"ok", 3},             {"Fault cleared, OK", 0}, {"Warning then Fault", 1},
    };
    Amplifiers amplifiers;
    // One amplifier per status, so each reading comes from the simulation at start, under serials
    // S-0 onward.
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        amplifiers.push_back(amplifier("S-" + std::to_string(i), "KA-108",
                                       {{"values", {{"Dev.Status.Status", statuses[i].first}}}}));
    }
    start(amplifiers);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        SCOPED_TRACE(statuses[i].first);
        const auto amp = amplifierOf("S-" + std::to_string(i));
        const auto lock = amp.lock();
        const auto status = TovaOcaStatusSensorProperty::create("mon_frame_status", "Dev.Status.Status", *amp.roles);
        EXPECT_EQ(status->toJson(), json({{"mon_frame_status", statuses[i].second}}));
    }
}
