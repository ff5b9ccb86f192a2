// Bindings against test doubles of AES70 objects, for what the simulated amplifiers never do: calls
// that fail with any status, objects that vanish, and the exact values conversions hand to a setter.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "BindingFailure.h"
#include "FakeFrame.h"
#include "FakeOcaObjects.h"
#include "KorvoIDGenerator.h"
#include "TovaOcaActuatorProperty.h"
#include "TovaOcaChannelsBlockProperty.h"
#include "TovaOcaDeviceNameProperty.h"
#include "TovaOcaSensorProperty.h"
#include "TovaOcaStatusSensorProperty.h"

using namespace KorvoTest;
using namespace TVAL;
using nlohmann::json;
using TVALTest::bindingFailureOf;

namespace {

using Bind = std::function<std::shared_ptr<ITovaOcaProperty>(std::weak_ptr<IOcaRoot>)>;

// A fresh object for every case, so that no case sees another's calls.
using Fresh = std::function<std::shared_ptr<IOcaRoot>()>;

// The arguments are copied into the returned callable, so a factory can sit in a case table and be
// called again for each case.
template <class T, class... Args>
Fresh fresh(Args... args)
{
    return [=] { return std::make_shared<T>(args...); };
}

// The object reaches create only as a weak pointer, and the tests below depend on the binding
// noticing when it has expired.
template <class Binding>
Bind bind(const char* key)
{
    return [=](std::weak_ptr<IOcaRoot> object) { return Binding::create(key, std::move(object)); };
}

// Each binding pairs the interface the object must implement with the value type that body members
// are converted to; the key is the member name that toJson writes and fromJson reads.
const Bind boolean = bind<TovaOcaActuatorProperty<IOcaBooleanActuator, bool>>("selected");
const Bind float32 = bind<TovaOcaActuatorProperty<IOcaFloat32Actuator, float>>("fuse_current_limit");
const Bind gain = bind<TovaOcaActuatorProperty<IOcaGain, float>>("attenuation");
const Bind position = bind<TovaOcaActuatorProperty<IOcaSwitch, std::uint16_t>>("fuse_type");
const Bind power = bind<TovaOcaActuatorProperty<IOcaPowerManager, std::uint8_t>>("power_status");
const Bind label = bind<TovaOcaActuatorProperty<IOcaStringActuator, std::string>>("label");

// Made on first use: the log starts in the test program's own home, not during static initialisation.
const Common::Identifier& deviceId()
{
    // One identifier is shared by every frame in this file, so the fallback name can be compared
    // against its text.
    static const auto id = Common::KorvoIDGenerator::generateDeviceId("amp");
    return id;
}

std::shared_ptr<ITovaOcaProperty> nameOf(std::weak_ptr<IOcaRoot> object)
{
    // The frame lives for the whole program because the binding does not keep its frame alive, and
    // without a frame the name is reported as null.
    static const auto frame = std::make_shared<TVALTest::FakeFrame>(deviceId());
    return TovaOcaDeviceNameProperty::create(std::move(object), frame);
}

std::shared_ptr<ITovaOcaProperty> statusOf(std::weak_ptr<IOcaRoot> object)
{
    // The status sensor is built directly with its key, and its read failure has a text of its
    // own, unlike the generic string sensor's.
    return std::make_shared<TovaOcaStatusSensorProperty>("mon_frame_status", std::move(object));
}


}  // namespace

TEST(PropertyBindingFailures, EachFailedCallRaisesTheMessageOfItsOperation)
{
    struct Case {
        Fresh object;
        Bind bind;
        const char* operation;  // the getter that fails, or the setter that answers "device error"
        json written;           // null: toJson; otherwise fromJson with this member
        const char* message;
    };
    using Uint8Sensor = FakeRangedSensor<IOcaUint8Sensor, std::uint8_t>;
    using Float32Sensor = FakeRangedSensor<IOcaFloat32Sensor, float>;
    using LevelSensor = FakeRangedSensor<IOcaLevelSensor, float>;
    using Uint64Sensor = FakeRangedSensor<IOcaUint64Sensor, std::uint64_t>;
    // Messages belong to the operation, not to the object type. The four numeric sensors share one
    // text, the boolean and string sensors another, and the status sensor has its own.
    const std::vector<Case> cases = {
        {fresh<FakeBooleanActuator>(4096), boolean, "GetSetting", nullptr, "Can not read value."},
        {fresh<FakeBooleanActuator>(4096), boolean, "SetSetting", true, "Can not set value."},
        {fresh<FakeFloat32Actuator>(4096, 1.0f, 0.0f, 2.0f), float32, "GetSetting", nullptr, "Can not read setting."},
        {fresh<FakeFloat32Actuator>(4096, 1.0f, 0.0f, 2.0f), float32, "SetSetting", 1.5, "Can not read setting."},
        {fresh<FakeGain>(4096), gain, "GetGain", nullptr, "Can not read gain value."},
        {fresh<FakeGain>(4096), gain, "SetGain", -3, "Gain value can not be set"},
        {fresh<FakeSwitch>(4096), position, "GetPosition", nullptr, "Can not get the reading from this switch."},
        {fresh<FakeSwitch>(4096), position, "SetPosition", 2, "Can not set switch position."},
        {fresh<FakePowerManager>(), power, "GetState", nullptr, "Can not get power state."},
        {fresh<FakePowerManager>(), power, "SetState", 1, "Power state can not be set."},
        {fresh<FakeStringActuator>(4096), label, "GetSetting", nullptr, "Can not get string value."},
        {fresh<FakeStringActuator>(4096), label, "SetSetting", "x", "Can not set string value."},
        {fresh<Uint8Sensor>(4096, 40, 0, 100), bind<TovaOcaSensorProperty<IOcaUint8Sensor, std::uint8_t>>("t"),
         "GetReading", nullptr, "Can not read sensor type."},
        {fresh<Float32Sensor>(4096, 1.5f, 0.0f, 9.0f), bind<TovaOcaSensorProperty<IOcaFloat32Sensor, float>>("t"),
         "GetReading", nullptr, "Can not read sensor type."},
        {fresh<LevelSensor>(4096, 1.5f, 0.0f, 9.0f), bind<TovaOcaSensorProperty<IOcaLevelSensor, float>>("t"),
         "GetReading", nullptr, "Can not read sensor type."},
        {fresh<Uint64Sensor>(4096, 7, 0, 9), bind<TovaOcaSensorProperty<IOcaUint64Sensor, std::uint64_t>>("t"),
         "GetReading", nullptr, "Can not read sensor type."},
        {fresh<FakeBooleanSensor>(4096), bind<TovaOcaSensorProperty<IOcaBooleanSensor, bool>>("t"), "GetReading",
         nullptr, "Can not read value."},
        {fresh<FakeStringSensor>(4096), bind<TovaOcaSensorProperty<IOcaStringSensor, std::string>>("t"), "GetString",
         nullptr, "Can not read value."},
        {fresh<FakeStringSensor>(4096), statusOf, "GetString", nullptr, "Can not read sensor."},
        {fresh<FakeDeviceManager>(), nameOf, "SetDeviceName", "Amp 2", "Failed to update device name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation + std::string(" -> ") + c.message);
        const auto object = c.object();
        const auto binding = c.bind(object);
        const std::string operation = c.operation;
        // Getters are made to fail outright, while setters answer with a status; both must end up
        // as a failure reported under the binding's key.
        if (operation.rfind("Get", 0) == 0) {
            scripted(*object).fail(operation);
        } else {
            scripted(*object).answer(operation, OcaStatusCode::DeviceError);
        }
        const auto call = [&] {
            if (c.written.is_null()) {
                binding->toJson();
            } else {
                // fromJson receives an object that holds only the binding's own key.
                binding->fromJson({{binding->getKey(), c.written}});
            }
        };
        EXPECT_EQ(bindingFailureOf(call, binding->getKey()), c.message);
    }
}

TEST(PropertyBindingFailures, OnlyASwitchTakesNotImplementedAsDone)
{
    // NotImplemented from SetPosition counts as success with an empty failure text. The gain and
    // power setters, and a switch answering any other status, still fail.
    const struct {
        Fresh object;
        Bind bind;
        const char* setter;
        OcaStatus status;
        const char* message;
    } cases[] = {
        {fresh<FakeSwitch>(4096), position, "SetPosition", OcaStatusCode::NotImplemented, ""},
        {fresh<FakeSwitch>(4096), position, "SetPosition", OcaStatusCode::ParameterOutOfRange, "Can not set switch position."},
        {fresh<FakeGain>(4096), gain, "SetGain", OcaStatusCode::NotImplemented, "Gain value can not be set"},
        {fresh<FakePowerManager>(), power, "SetState", OcaStatusCode::NotImplemented, "Power state can not be set."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setter) + " " + std::to_string(c.status));
        const auto object = c.object();
        scripted(*object).answer(c.setter, c.status);
        const auto binding = c.bind(object);
        EXPECT_EQ(bindingFailureOf([&] { binding->fromJson({{binding->getKey(), 2}}); }, binding->getKey()), c.message);
        // Exactly one call: the binding neither retries after the status nor reads the value back.
        EXPECT_EQ(scripted(*object).calls.size(), 1u);
    }
}

TEST(PropertyBindingFailures, AnObjectThatIsGoneOrOfAnotherInterfaceDoesNotExist)
{
    auto object = std::make_shared<FakeGain>(4096);
    const auto onGain = gain(object);
    // A FakeGain does not implement the boolean actuator interface, so this binding must report a
    // missing property.
    const auto onWrongInterface = boolean(object);
    EXPECT_EQ(onGain->toJson().dump(), R"({"attenuation":-6.5})");
    EXPECT_EQ(bindingFailureOf([&] { onWrongInterface->toJson(); }, "selected"), "This property does not exist.");
    EXPECT_EQ(bindingFailureOf([&] { onWrongInterface->fromJson({{"selected", true}}); }, "selected"),
              "This property does not exist.");
    // The interface is checked before any call reaches the object.
    EXPECT_TRUE(object->calls.empty());

    object.reset();  // the instance went away with its objects
    // Once the last strong reference is gone the weak pointer has expired, and both directions
    // report the same missing-property text as a wrong interface.
    EXPECT_EQ(bindingFailureOf([&] { onGain->toJson(); }, "attenuation"), "This property does not exist.");
    EXPECT_EQ(bindingFailureOf([&] { onGain->fromJson({{"attenuation", 1}}); }, "attenuation"), "This property does not exist.");
}

TEST(SpecialBindings, DeviceNameFallsBackToTheDeviceIdAndNeedsItsMember)
{
    const auto manager = std::make_shared<FakeDeviceManager>();
    const auto name = nameOf(manager);
    EXPECT_EQ(name->toJson(), json({{"name", "Amp"}}));
    // When the name can't be read, the binding reports the device id's text in angle brackets
    // instead of failing.
    manager->fail("GetDeviceName");
    EXPECT_EQ(name->toJson(), json({{"name", "<" + Common::KorvoIDGenerator::toString(deviceId()) + ">"}}));

    // A body without the name member counts as a missing property; it is not ignored.
    EXPECT_EQ(bindingFailureOf([&] { name->fromJson({{"label", "x"}}); }, "name"), "This property does not exist.");
    try {
        // A name that is not a string raises the library's type error directly, before any call.
        name->fromJson({{"name", 5}});
        ADD_FAILURE() << "no error";
    } catch (const json::type_error& e) {
        EXPECT_STREQ(e.what(), "[json.exception.type_error.302] type must be string, but is number");
    }
    // Neither of the rejected bodies reached the manager.
    EXPECT_TRUE(manager->calls.empty());
    name->fromJson({{"name", "Amp 2"}});
    EXPECT_EQ(manager->calls, std::vector<std::string>{"SetDeviceName(Amp 2)"});

    // Without its frame the name is not reported.
    auto gone = std::make_shared<TVALTest::FakeFrame>(deviceId());
    // Resetting the only strong reference to the frame is enough to lose it, so the binding holds
    // its frame weakly.
    const auto orphan = TovaOcaDeviceNameProperty::create(manager, gone);
    gone.reset();
    EXPECT_TRUE(orphan->toJson().is_null());
}

TEST(SpecialBindings, ChannelListIsNullWithoutChannelsOrFrame)
{
    auto owner = std::make_shared<TVALTest::FakeFrame>(deviceId(), std::vector<std::string>{"12"});
    // The object is an empty weak pointer, because the channel list comes from the owning frame
    // and not from an AES70 object.
    const auto channels = std::make_shared<TovaOcaChannelsBlockProperty>("channels", std::weak_ptr<IOcaRoot>(), owner);
    // With the single channel id 12, the member is that id as a string.
    EXPECT_EQ(channels->toJson(), json({{"channels", "12"}}));
    // An empty channel list yields null rather than an empty value.
    owner->channels.clear();
    EXPECT_TRUE(channels->toJson().is_null());
    owner.reset();
    EXPECT_TRUE(channels->toJson().is_null());
}

// The value a body member becomes, as handed to the setter, or the error it raises before any call.
// Floats reach integers only where the cast is defined; this runs under UndefinedBehaviorSanitizer.
TEST(PropertyConversions, BodyMembersReachTheSetterAsTheUserInterfaceMeantThem)
{
    // HUGE_VAL is positive infinity for double.
    const double nan = std::nan(""), inf = HUGE_VAL;
    // The library's type error texts carry their message after this prefix.
    const std::string typeError = "[json.exception.type_error.302] ";
    struct Case {
        Fresh object;
        Bind bind;
        json member;
        std::string call;   // the setter call, or the error's text
    };
    // Booleans: only the exact string true is true, and every other string is false. Numbers are
    // truncated toward zero and then tested, so 0.7 becomes 0 and false while -2.5 becomes -2 and
    // true. NaN, infinities and 1e19 are refused.
    const Fresh booleanObject = fresh<FakeBooleanActuator>(4096);
    // Floats: strings are read like std::stof, skipping leading spaces and trailing text, so "
    // -0.25dB" gives -0.25, and true gives 1. NaN, infinities and 1e39, beyond float range, are
    // refused.
    const Fresh floatObject = fresh<FakeFloat32Actuator>(4096, 1.0f, 0.0f, 2.0f);
    // Switch positions wrap modulo 65536, so -1 gives 65535, 65539 gives 3 and 70000 gives 4464.
    // Floats are truncated first, 2.9 to 2 and -1.5 to -1. Strings of 2^32 or more are refused.
    const Fresh switchObject = fresh<FakeSwitch>(4096);
    // Power: the value is narrowed to eight bits, and a nonzero result sets state 1 while zero
    // sets state 2. So 256 and 256.0 wrap to 0 and give 2, while 511.5 truncates to 511, wraps to
    // 255 and gives 1.
    const Fresh powerObject = fresh<FakePowerManager>();
    const std::vector<Case> cases = {
        {booleanObject, boolean, "true", "SetSetting(true)"},
        {booleanObject, boolean, "TRUE", "SetSetting(false)"},
        {booleanObject, boolean, "1", "SetSetting(false)"},
        {booleanObject, boolean, "yes", "SetSetting(false)"},
        {booleanObject, boolean, 0.7, "SetSetting(false)"},
        {booleanObject, boolean, -2.5, "SetSetting(true)"},
        {booleanObject, boolean, 2, "SetSetting(true)"},
        {booleanObject, boolean, 18446744073709551615u, "SetSetting(true)"},
        {booleanObject, boolean, false, "SetSetting(false)"},
        {booleanObject, boolean, json::array(), typeError + "type must be boolean, but is array"},
        {booleanObject, boolean, nullptr, typeError + "type must be boolean, but is null"},
        {booleanObject, boolean, nan, "Number out of range."},
        {booleanObject, boolean, inf, "Number out of range."},
        {booleanObject, boolean, 1e19, "Number out of range."},
        {floatObject, float32, "12.5", "SetSetting(12.5)"},
        {floatObject, float32, " -0.25dB", "SetSetting(-0.25)"},
        {floatObject, float32, 3, "SetSetting(3)"},
        {floatObject, float32, true, "SetSetting(1)"},
        {floatObject, float32, "abc", "invalid stof argument"},
        {floatObject, float32, "1e39", "stof argument out of range"},
        {floatObject, float32, json::object(), typeError + "type must be number, but is object"},
        {floatObject, float32, 1e39, "Number out of range."},
        {floatObject, float32, nan, "Number out of range."},
        {floatObject, float32, -inf, "Number out of range."},
        {fresh<FakeGain>(4096), gain, "-6.5", "SetGain(-6.5)"},
        {switchObject, position, "-1", "SetPosition(65535)"},
        {switchObject, position, "65539", "SetPosition(3)"},
        {switchObject, position, 70000, "SetPosition(4464)"},
        {switchObject, position, 2.9, "SetPosition(2)"},
        {switchObject, position, -1.5, "SetPosition(65535)"},
        {switchObject, position, true, "SetPosition(1)"},
        {switchObject, position, "x", "invalid stoul argument"},
        {switchObject, position, "4294967296", "stoul argument out of range"},
        {switchObject, position, nullptr, typeError + "type must be number, but is null"},
        {switchObject, position, nan, "Number out of range."},
        {switchObject, position, -inf, "Number out of range."},
        {switchObject, position, 1e19, "Number out of range."},
        {powerObject, power, 5, "SetState(1)"},
        {powerObject, power, 0, "SetState(2)"},
        {powerObject, power, "256", "SetState(2)"},
        {powerObject, power, 511.5, "SetState(1)"},
        {powerObject, power, 256.0, "SetState(2)"},
        {powerObject, power, "on", "invalid stoul argument"},
        {powerObject, power, inf, "Number out of range."},
        {fresh<FakeStringActuator>(4096), label, "Front", "SetSetting(Front)"},
        {fresh<FakeStringActuator>(4096), label, 5, typeError + "type must be string, but is number"},
    };
    for (const auto& c : cases) {
        const auto object = c.object();
        const auto binding = c.bind(object);
        SCOPED_TRACE(binding->getKey() + " <- " + c.member.dump());
        std::string outcome;
        try {
            binding->fromJson({{binding->getKey(), c.member}});
            // A successful conversion makes exactly one setter call, recorded as text together
            // with its argument.
            ASSERT_EQ(scripted(*object).calls.size(), 1u);
            outcome = scripted(*object).calls[0];
        } catch (const std::logic_error& e) {  // invalid_argument, out_of_range; the JSON type errors are not
            outcome = e.what();
            EXPECT_TRUE(scripted(*object).calls.empty()) << "nothing is written after a conversion error";
        } catch (const json::type_error& e) {
            outcome = e.what();
            EXPECT_TRUE(scripted(*object).calls.empty());
        }
        EXPECT_EQ(outcome, c.call);
    }
}
