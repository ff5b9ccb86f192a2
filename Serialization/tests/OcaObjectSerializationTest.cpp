// Renderings of AES70 objects: every visitor's members, absence on failing getters, number kinds.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeOcaObjects.h"
#include "SerializationTestSupport.h"

using namespace KorvoTest;
using namespace SerializationTest;
using nlohmann::json;

namespace {

// Members every object gets from the root visitor. ClassID [1,1,1] and version 2 are the fakes'
// default class, which visitors of more specific classes replace. The strings are parsed before
// comparison, so their line breaks do not matter. kWorkerMembers adds the worker members, and
// kSensorMembers adds ReadingState on top of them.
const char* const kRootMembers = R"({"ClassID":[1,1,1],"ClassVersion":2,"Lockable":true,"ObjectNumber":4100,
    "Role":"Dev.X"})";
const char* const kWorkerMembers = R"({"ClassID":[1,1,1],"ClassVersion":2,"Enabled":true,"Label":"Label",
    "Latency":0.5,"Lockable":true,"ObjectNumber":4100,"Owner":100,
    "Ports":[{"ID":{"Index":2,"Mode":1},"Name":"In","Owner":4096}],"Role":"Dev.X"})";
const char* const kSensorMembers = R"({"ClassID":[1,1,1],"ClassVersion":2,"Enabled":true,"Label":"Label",
    "Latency":0.5,"Lockable":true,"ObjectNumber":4100,"Owner":100,
    "Ports":[{"ID":{"Index":2,"Mode":1},"Name":"In","Owner":4096}],"ReadingState":"Valid","Role":"Dev.X"})";

// One object kind and its expected rendering. make builds the object each time it is called.
struct RenderCase {
    const char* name;
    Maker make;
    const char* base;   // the members of the base visitors
    // Merged over base with json::update, so a name present in both takes this value.
    const char* added;  // the visitor's own members (also overriding base members such as "ClassID")
};

}  // namespace

// Each expected rendering is base updated by added, then dumped. Cases with "{}" added show the
// visitor contributes nothing beyond its base. A plain sensor gets the worker members without
// ReadingState. The subscription manager and the event handler change only the class members.
TEST(OcaObjectSerializationTest, EveryVisitorAddsItsMembersToThoseOfItsBase)
{
    const std::vector<RenderCase> cases{
        {"manager", make<FakeManager>(kONo), kRootMembers, "{}"},
        {"subscription manager renders as a manager", make<FakeSubscriptionManager>(kONo), kRootMembers,
         R"({"ClassID":[1,3,4],"ClassVersion":1})"},
        {"event handler renders as a root", make<FakeEventHandler>(kONo), kRootMembers,
         R"({"ClassID":[1,2,8],"ClassVersion":1})"},
        {"power manager", make<FakePowerManager>(kONo), kRootMembers, R"({"ClassID":[1,3,5],"ClassVersion":1,"State":2})"},
        {"firmware manager", make<FakeFirmwareManager>(kONo), kRootMembers,
         R"({"ClassID":[1,3,3],"ClassVersion":1,"Versions":[{"Build":3,"Component":"Boot","Major":1,"Minor":2},null]})"},
        {"device manager", make<FakeDeviceManager>(kONo), kRootMembers,
         R"({"ClassID":[1,3,1],"ClassVersion":1,
             "Managers":[{"ClassID":[1,3,1],"ClassVersion":1,"Name":"Device","ObjectNumber":1}],
             "ModelDescription":{"Manufacturer":"Korvo","Name":"KA-408","Version":"1.0"},"SerialNumber":"SN-1"})"},
        {"string actuator renders as a worker", make<FakeStringActuator>(kONo), kWorkerMembers, "{}"},
        {"plain actuator renders as a worker", make<FakeActuator>(kONo), kWorkerMembers, "{}"},
        {"plain sensor renders as a worker", make<FakeSensorBase>(kONo), kWorkerMembers, "{}"},
        {"gain", make<FakeGain>(kONo), kWorkerMembers, R"({"Gain":-6.5,"MaxGain":12.0,"MinGain":-80.0})"},
        {"frequency actuator", make<FakeFrequencyActuator>(kONo), kWorkerMembers,
         R"({"Frequency":1000.0,"MaxFrequency":20000.0,"MinFrequency":20.0})"},
        {"int32 actuator", make<FakeInt32Actuator>(kONo, -5, -10, 10), kWorkerMembers,
         R"({"MaxSetting":10,"MinSetting":-10,"Setting":-5})"},
        {"float32 actuator", make<FakeFloat32Actuator>(kONo, 0.25f, 0.0f, 1.0f), kWorkerMembers,
         R"({"MaxSetting":1.0,"MinSetting":0.0,"Setting":0.25})"},
        {"uint64 actuator", make<FakeUint64Actuator>(kONo, 12345678901234ull, 0ull, 18446744073709551615ull),
         kWorkerMembers, R"({"MaxSetting":18446744073709551615,"MinSetting":0,"Setting":12345678901234})"},
        {"boolean actuator", make<FakeBooleanActuator>(kONo), kWorkerMembers, R"({"Setting":true})"},
        {"switch", make<FakeSwitch>(kONo), kWorkerMembers,
         R"({"Position":1,"PositionEnable":[true,false,true],"PositionNames":["Off","On","Auto"]})"},
        {"level sensor", make<FakeRangedSensor<IOcaLevelSensor, float>>(kONo, -20.5f, -120.0f, 0.0f), kSensorMembers,
         R"({"MaxReading":0.0,"MinReading":-120.0,"Reading":-20.5})"},
        {"temperature sensor", make<FakeRangedSensor<IOcaTemperatureSensor, float>>(kONo, 45.25f, -20.0f, 120.0f),
         kSensorMembers, R"({"MaxReading":120.0,"MinReading":-20.0,"Reading":45.25})"},
        {"float32 sensor", make<FakeRangedSensor<IOcaFloat32Sensor, float>>(kONo, 1.5f, 0.0f, 10.0f), kSensorMembers,
         R"({"MaxReading":10.0,"MinReading":0.0,"Reading":1.5})"},
        {"int32 sensor", make<FakeRangedSensor<IOcaInt32Sensor, std::int32_t>>(kONo, -3, -100, 100), kSensorMembers,
         R"({"MaxReading":100,"MinReading":-100,"Reading":-3})"},
        {"uint8 sensor", make<FakeRangedSensor<IOcaUint8Sensor, std::uint8_t>>(kONo, 200, 0, 255), kSensorMembers,
         R"({"MaxReading":255,"MinReading":0,"Reading":200})"},
        {"uint16 sensor", make<FakeRangedSensor<IOcaUint16Sensor, std::uint16_t>>(kONo, 60000, 0, 65535),
         kSensorMembers, R"({"MaxReading":65535,"MinReading":0,"Reading":60000})"},
        {"uint32 sensor", make<FakeRangedSensor<IOcaUint32Sensor, std::uint32_t>>(kONo, 4000000000u, 0u, 4294967295u),
         kSensorMembers, R"({"MaxReading":4294967295,"MinReading":0,"Reading":4000000000})"},
        {"uint64 sensor",
         make<FakeRangedSensor<IOcaUint64Sensor, std::uint64_t>>(kONo, 9223372036854775809ull, 1ull,
                                                                18446744073709551615ull),
         kSensorMembers, R"({"MaxReading":18446744073709551615,"MinReading":1,"Reading":9223372036854775809})"},
        {"boolean sensor", make<FakeBooleanSensor>(kONo), kSensorMembers, R"({"Reading":false})"},
        {"string sensor", make<FakeStringSensor>(kONo), kSensorMembers, R"({"MaxLen":32,"String":"ok"})"},
        {"impedance sweep sensor", make<FakeSweepSensor>(kONo), kSensorMembers,
         R"({"Reading":{"Frequencies":[0.0,100.0],"Phases":[0.0,-12.25],"Resistances":[6.5,8.0]}})"},
        {"block",
         [] {
             // Member identifications render with ClassIdentification/ClassVersionNumber, unlike
             // the ClassVersion name used for the object's own class.
             auto block = std::make_shared<FakeBlock>(kONo, std::vector<OcaObjectIdentification>{
                                                                {4101, {1, 1, 2}, 3}, {4102, {1, 1, 3}, 1}});
             // Set so the block's "Type" member has a value to check.
             block->type = 7;
             return block;
         },
         kWorkerMembers,
         R"({"ClassID":[1,1,3],"ClassVersion":1,"Type":7,"Members":[
             {"ClassIdentification":{"ClassID":[1,1,2],"ClassVersionNumber":3},"ONo":4101},
             {"ClassIdentification":{"ClassID":[1,1,3],"ClassVersionNumber":1},"ONo":4102}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto expected = json::parse(c.base);
        // update replaces top-level members whole and does not merge nested objects.
        expected.update(json::parse(c.added));
        // Built per case, so no fake is shared between cases.
        auto object = c.make();
        // Texts, not values: the dump shows member order and number kinds (12.0 against 12).
        EXPECT_EQ(render(*object), expected.dump());
    }
}

// Base members (Enabled, Label, Latency) and the gain's own members (Gain, MaxGain) are
// interleaved by name in one sorted object, not grouped by visitor. Float getters are widened to
// double, so 0.1f and 0.3f show their double digits. Cleared ports render as an empty array.
TEST(OcaObjectSerializationTest, MembersOfBaseAndDerivedVisitorsInterleaveInByteOrderAndFloatsAreWidened)
{
    FakeGain gain(kONo, 0.1f);
    gain.latency = 0.3f;
    gain.ports.clear();
    EXPECT_EQ(render(gain),
              R"({"ClassID":[1,1,1],"ClassVersion":2,"Enabled":true,"Gain":0.10000000149011612,"Label":"Label",)"
              R"("Latency":0.30000001192092896,"Lockable":true,"MaxGain":12.0,"MinGain":-80.0,"ObjectNumber":4100,)"
              R"("Owner":100,"Ports":[],"Role":"Dev.X"})");
    FakeEventHandler root(4200);
    // A role that is a longer dotted string still renders unchanged as "Role".
    root.role = "Korvo.DeviceInstanceEventProxy";
    EXPECT_EQ(render(root),
              R"({"ClassID":[1,2,8],"ClassVersion":1,"Lockable":true,"ObjectNumber":4200,)"
              R"("Role":"Korvo.DeviceInstanceEventProxy"})");
}

// The JSON number kind follows the C++ source type. A signed int32 stays signed even at 5. Object
// numbers, ClassID parts, Owner, uint8 readings and the power state are unsigned. Floats stay
// float even when whole, as with 2.0f. nlohmann's is_number_integer is true for both signed and
// unsigned, so the signed check needs is_number_unsigned.
TEST(OcaObjectSerializationTest, NumbersKeepTheKindOfTheirSource)
{
    FakeInt32Actuator positive(kONo, 5, 0, 10);
    const auto setting = renderJSON(positive);
    EXPECT_TRUE(setting["Setting"].is_number_integer());
    EXPECT_FALSE(setting["Setting"].is_number_unsigned()) << "a signed source stays signed when positive";
    EXPECT_TRUE(setting["ObjectNumber"].is_number_unsigned());
    EXPECT_TRUE(setting["ClassID"][0].is_number_unsigned());
    EXPECT_TRUE(setting["Owner"].is_number_unsigned());
    EXPECT_TRUE(setting["Latency"].is_number_float());

    FakeRangedSensor<IOcaUint8Sensor, std::uint8_t> small(kONo, 7, 0, 9);
    EXPECT_TRUE(renderJSON(small)["Reading"].is_number_unsigned());
    FakeRangedSensor<IOcaFloat32Sensor, float> whole(kONo, 2.0f, 0.0f, 9.0f);
    EXPECT_TRUE(renderJSON(whole)["Reading"].is_number_float());
    FakePowerManager power;
    EXPECT_TRUE(renderJSON(power)["State"].is_number_unsigned());
}

namespace {

// Describes how the normal rendering changes when one getter fails. replaced is merged in with
// update, then each removed member is erased.
struct AbsenceCase {
    const char* name;
    Maker make;
    const char* getter;        // made to fail
    const char* replaced;      // members that change value (null, empty array)
    std::vector<std::string> removed;  // members left out
};

}  // namespace

// A failing getter has one of three outcomes. Some members become null (Lockable, Enabled, Label,
// Owner, Latency, SerialNumber, ModelDescription, the sweep Reading). Lists become empty arrays
// (block Members, firmware Versions). The rest vanish, together with their range members, as with
// Gain, MinGain and MaxGain. A failing reading state drops only ReadingState on a level sensor,
// but also nulls Reading on a typed sensor.
TEST(OcaObjectSerializationTest, FailingGettersGiveNullAnEmptyArrayOrNoMember)
{
    const auto level = make<FakeRangedSensor<IOcaLevelSensor, float>>(kONo, -20.5f, -120.0f, 0.0f);
    const auto uint16Sensor = make<FakeRangedSensor<IOcaUint16Sensor, std::uint16_t>>(kONo, 5, 0, 9);
    const std::vector<AbsenceCase> cases{
        {"lockable", make<FakeManager>(kONo), "GetLockable", R"({"Lockable":null})", {}},
        {"role", make<FakeManager>(kONo), "GetRole", "{}", {"Role"}},
        {"enabled", make<FakeActuator>(kONo), "GetEnabled", R"({"Enabled":null})", {}},
        {"ports", make<FakeActuator>(kONo), "GetPorts", "{}", {"Ports"}},
        {"label", make<FakeActuator>(kONo), "GetLabel", R"({"Label":null})", {}},
        {"owner", make<FakeActuator>(kONo), "GetOwner", R"({"Owner":null})", {}},
        {"latency", make<FakeActuator>(kONo), "GetLatency", R"({"Latency":null})", {}},
        {"gain", make<FakeGain>(kONo), "GetGain", "{}", {"Gain", "MinGain", "MaxGain"}},
        {"frequency", make<FakeFrequencyActuator>(kONo), "GetFrequency", "{}",
         {"Frequency", "MinFrequency", "MaxFrequency"}},
        {"typed setting", make<FakeUint64Actuator>(kONo, 1ull, 0ull, 2ull), "GetSetting", "{}",
         {"Setting", "MinSetting", "MaxSetting"}},
        {"boolean setting", make<FakeBooleanActuator>(kONo), "GetSetting", "{}", {"Setting"}},
        {"switch position", make<FakeSwitch>(kONo), "GetPosition", "{}", {"Position"}},
        {"switch names", make<FakeSwitch>(kONo), "GetPositionNames", "{}", {"PositionNames"}},
        {"switch enableds", make<FakeSwitch>(kONo), "GetPositionEnableds", "{}", {"PositionEnable"}},
        {"reading state of a level sensor keeps the reading", level, "GetReadingState", "{}", {"ReadingState"}},
        {"level reading", level, "GetReading", "{}", {"Reading", "MinReading", "MaxReading"}},
        {"typed reading", uint16Sensor, "GetReading", "{}", {"Reading", "MinReading", "MaxReading"}},
        {"reading state of a typed sensor voids its reading", uint16Sensor, "GetReadingState", R"({"Reading":null})",
         {"ReadingState"}},
        {"boolean reading", make<FakeBooleanSensor>(kONo), "GetReading", "{}", {"Reading"}},
        {"string", make<FakeStringSensor>(kONo), "GetString", "{}", {"String"}},
        {"string length", make<FakeStringSensor>(kONo), "GetMaxLen", "{}", {"MaxLen"}},
        {"sweep", make<FakeSweepSensor>(kONo), "GetReading", R"({"Reading":null})", {}},
        {"block members", make<FakeBlock>(kONo, std::vector<OcaObjectIdentification>{{4101, {1}, 1}}), "GetMembers",
         R"({"Members":[]})", {}},
        {"power state", make<FakePowerManager>(), "GetState", "{}", {"State"}},
        {"firmware versions", make<FakeFirmwareManager>(), "GetComponentVersions", R"({"Versions":[]})", {}},
        {"serial number", make<FakeDeviceManager>(), "GetSerialNumber", R"({"SerialNumber":null})", {}},
        {"model description", make<FakeDeviceManager>(), "GetModelDescription", R"({"ModelDescription":null})", {}},
        {"managers", make<FakeDeviceManager>(), "GetManagers", "{}", {"Managers"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = c.make();
        // Taken before the failure is scripted, so this is the rendering with every getter
        // working.
        auto expected = renderJSON(*object);
        expected.update(json::parse(c.replaced));
        for (const auto& member : c.removed) {
            // A name missing from the normal rendering stops the test here, so a misspelt name
            // cannot pass unnoticed.
            ASSERT_TRUE(expected.contains(member)) << member;
            expected.erase(member);
        }
        // Only the named getter fails; the rendering is compared as text with the adjusted
        // expectation.
        scripted(*object).fail(c.getter);
        EXPECT_EQ(render(*object), expected.dump());
    }
}

// A typed (float32) sensor shows its Reading only in state 1, "Valid", and null otherwise, while
// MinReading and MaxReading always show. A temperature sensor shows its reading in every state.
// State 7 has no name and renders ReadingState as "".
TEST(OcaObjectSerializationTest, TypedSensorsShowTheirReadingOnlyWhileItIsValidLevelSensorsAlways)
{
    struct Case {
        int state;
        const char* name;
        bool typedReadingShown;
    };
    const std::vector<Case> cases{{0, "Unknown", false}, {1, "Valid", true},  {2, "UnderRange", false},
                                  {3, "OverRange", false}, {4, "Error", false}, {7, "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        FakeRangedSensor<IOcaFloat32Sensor, float> typed(kONo, 1.5f, 0.0f, 10.0f);
        // The cast lets the test reach values outside the named enumerators.
        typed.readingState = static_cast<OcaSensorReadingState>(c.state);
        const auto rendered = renderJSON(typed);
        EXPECT_EQ(rendered["ReadingState"], c.name);
        EXPECT_EQ(rendered["Reading"], c.typedReadingShown ? json(1.5) : json(nullptr));
        EXPECT_EQ(rendered["MinReading"], 0.0);
        EXPECT_EQ(rendered["MaxReading"], 10.0);

        FakeRangedSensor<IOcaTemperatureSensor, float> temperature(kONo, 85.5f, -20.0f, 120.0f);
        // The temperature sensor is given the same state as the typed one, so each state is
        // checked on both kinds.
        temperature.readingState = typed.readingState;
        EXPECT_EQ(renderJSON(temperature)["Reading"], 85.5);
    }
}
