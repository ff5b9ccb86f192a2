// Applying JSON bodies to AES70 objects and event IDs: setters, identity checks and errors.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DeviceManagerDeviceDiscoveryEvent.h"
#include "FakeDevice.h"
#include "FakeDeviceInstance.h"
#include "FakeDeviceLayer.h"
#include "FakeOcaObjects.h"
#include "JSONDeserializer.h"
#include "KorvoIDGenerator.h"
#include "SerializationTestSupport.h"

using namespace KorvoTest;
using namespace SerializationTest;
using nlohmann::json;

namespace {

// Wraps `value` in a deserializer and lets the object dispatch to its visitor. Any exception,
// whether code, type error or range error, passes to the caller.
void applyBody(Common::IJSONObject& object, const json& value)
{
    Serialization::JSONDeserializer deserializer(value);
    object.AcceptDeserializer(deserializer);
}

// The library's type error text that applying `value` raises; empty when there is none.
std::string typeError(Common::IJSONObject& object, const json& value)
{
    // Only the library's type errors are caught. JSONSerializerException and std::out_of_range
    // still escape, so a test expecting a type error fails loudly on any other outcome.
    try {
        applyBody(object, value);
    } catch (const json::type_error& error) {
        return error.what();
    }
    return "";
}

struct ApplyCase {
    const char* name;
    Maker make;
    const char* body;
    // `calls` is compared whole, so both the set of setters and their order are checked.
    std::vector<std::string> calls;  // setters expected, in order
};

}  // namespace

TEST(DeserializationTest, AppliesTheMembersEachVisitorKnowsDerivedFirst)
{
    // The gain case lists "Label" first in the body, yet SetGain runs before SetLabel: the derived
    // visitor's members are applied before the worker members. Members a visitor does not know,
    // such as Setting on the string actuator or Reading on the sensor, are ignored. Worker members
    // of the wrong JSON type are skipped without error.
    const std::vector<ApplyCase> cases{
        {"worker", make<FakeActuator>(kONo), R"({"Enabled":false,"Label":"Main"})",
         {"SetEnabled(false)", "SetLabel(Main)"}},
        {"worker members of the wrong type are skipped", make<FakeActuator>(kONo), R"({"Enabled":"yes","Label":7})",
         {}},
        {"gain before the worker members", make<FakeGain>(kONo), R"({"Label":"x","Gain":3.5})",
         {"SetGain(3.5)", "SetLabel(x)"}},
        {"integer gain", make<FakeGain>(kONo), R"({"Gain":-3})", {"SetGain(-3)"}},
        {"frequency", make<FakeFrequencyActuator>(kONo), R"({"Frequency":440.5})", {"SetFrequency(440.5)"}},
        {"int32 setting", make<FakeInt32Actuator>(kONo, 0, -10, 10), R"({"Setting":-5})", {"SetSetting(-5)"}},
        {"float32 setting", make<FakeFloat32Actuator>(kONo, 0.0f, 0.0f, 1.0f), R"({"Setting":0.25})",
         {"SetSetting(0.25)"}},
        {"uint64 setting", make<FakeUint64Actuator>(kONo, 0ull, 0ull, 1ull), R"({"Setting":18446744073709551615})",
         {"SetSetting(18446744073709551615)"}},
        {"boolean setting", make<FakeBooleanActuator>(kONo), R"({"Setting":true})", {"SetSetting(true)"}},
        {"switch position", make<FakeSwitch>(kONo), R"({"Position":2,"PositionNames":[]})", {"SetPosition(2)"}},
        {"string actuator takes only worker members", make<FakeStringActuator>(kONo),
         R"({"Setting":"x","Label":"y"})", {"SetLabel(y)"}},
        {"sensor takes only worker members", make<FakeRangedSensor<IOcaLevelSensor, float>>(kONo, 0.0f, 0.0f, 1.0f),
         R"({"Reading":3,"Enabled":true})", {"SetEnabled(true)"}},
        {"block takes only worker members", make<FakeBlock>(kONo), R"({"Members":[],"Label":"B"})",
         {"SetLabel(B)"}},
        {"power manager skips identity checks", make<FakePowerManager>(), R"({"State":1,"ObjectNumber":999,"ClassID":[9]})",
         {"SetState(1)"}},
        {"firmware manager takes nothing and checks nothing", make<FakeFirmwareManager>(),
         R"({"Versions":[],"ObjectNumber":999})", {}},
        {"device manager checks identity only", make<FakeDeviceManager>(), R"({"SerialNumber":"x","ObjectNumber":1})",
         {}},
        {"matching identity", make<FakeGain>(kONo), R"({"ClassID":[1,1,1],"ObjectNumber":4100,"Role":"Dev.X","Gain":1})",
         {"SetGain(1)"}},
        {"empty body", make<FakeGain>(kONo), "{}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case builds a fresh object, so setter logs never carry over from one case to the
        // next.
        auto object = c.make();
        EXPECT_NO_THROW(applyBody(*object, json::parse(c.body)));
        EXPECT_EQ(scripted(*object).calls, c.calls);
    }
}

TEST(DeserializationTest, IdentityMismatchIsCodeTwoAfterTheSettersRan)
{
    // Each expected log lists the setters that ran before the identity check threw. A later
    // mismatch does not undo members already applied; the check follows the setters.
    const std::vector<ApplyCase> cases{
        {"object number", make<FakeGain>(kONo), R"({"Gain":3.5,"ObjectNumber":4101})", {"SetGain(3.5)"}},
        {"object number of a worker", make<FakeActuator>(kONo), R"({"Label":"x","ObjectNumber":1})", {"SetLabel(x)"}},
        {"class ID", make<FakeActuator>(kONo), R"({"ClassID":[1,1,2]})", {}},
        {"shorter class ID", make<FakeActuator>(kONo), R"({"ClassID":[1,1]})", {}},
        {"role", make<FakeSwitch>(kONo), R"({"Position":0,"Role":"Dev.Y"})", {"SetPosition(0)"}},
        {"device manager", make<FakeDeviceManager>(), R"({"ObjectNumber":2})", {}},
        {"subscription manager", make<FakeSubscriptionManager>(), R"({"ClassID":[1,3,1]})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = c.make();
        // Code 2 is the "does not fit" code, the same one a failed cast to the visitor's class
        // raises.
        EXPECT_EQ(thrownCode([&] { applyBody(*object, json::parse(c.body)); }), 2);
        EXPECT_EQ(scripted(*object).calls, c.calls);
    }
    // With GetRole failing, a body that names a Role counts as a mismatch. A body without Role
    // never asks for the role, so a matching ObjectNumber alone passes.
    FakeGain unknownRole(kONo);
    unknownRole.fail("GetRole");
    EXPECT_EQ(thrownCode([&] { applyBody(unknownRole, R"({"Role":"Dev.X"})"_json); }), 2)
        << "a role the object cannot report does not match";
    EXPECT_NO_THROW(applyBody(unknownRole, R"({"ObjectNumber":4100})"_json));
}

TEST(DeserializationTest, TypeErrorsOfTheJSONLibraryPassThrough)
{
    // The body is held as json rather than text, so bare numbers and strings can serve as whole
    // bodies.
    struct Case {
        const char* name;
        Maker make;
        json body;
        const char* error;
    };
    // Every case carries nlohmann's type_error 302 text. The last three bodies are not JSON
    // objects and are rejected before any member is read.
    const std::vector<Case> cases{
        {"gain", make<FakeGain>(kONo), R"({"Gain":"loud"})"_json,
         "[json.exception.type_error.302] type must be number, but is string"},
        {"typed setting", make<FakeInt32Actuator>(kONo, 0, 0, 1), R"({"Setting":[1]})"_json,
         "[json.exception.type_error.302] type must be number, but is array"},
        {"boolean setting", make<FakeBooleanActuator>(kONo), R"({"Setting":1})"_json,
         "[json.exception.type_error.302] type must be boolean, but is number"},
        {"position", make<FakeSwitch>(kONo), R"({"Position":null})"_json,
         "[json.exception.type_error.302] type must be number, but is null"},
        {"object number", make<FakeActuator>(kONo), R"({"ObjectNumber":"4100"})"_json,
         "[json.exception.type_error.302] type must be number, but is string"},
        {"class ID element", make<FakeActuator>(kONo), R"({"ClassID":[1,"1",1]})"_json,
         "[json.exception.type_error.302] type must be number, but is string"},
        {"class ID", make<FakeActuator>(kONo), R"({"ClassID":3})"_json,
         "[json.exception.type_error.302] type must be array, but is number"},
        {"power state", make<FakePowerManager>(), R"({"State":"on"})"_json,
         "[json.exception.type_error.302] type must be number, but is string"},
        {"a body that is no object", make<FakeGain>(kONo), R"([{"Gain":1}])"_json,
         "[json.exception.type_error.302] type must be object, but is array"},
        {"a number as body", make<FakeActuator>(kONo), json(5),
         "[json.exception.type_error.302] type must be object, but is number"},
        {"a string as body of the power manager", make<FakePowerManager>(), json("State"),
         "[json.exception.type_error.302] type must be object, but is string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = c.make();
        EXPECT_EQ(typeError(*object, c.body), c.error);
        // Each body holds one bad member or is no object at all, so no setter should have run
        // before the error.
        EXPECT_TRUE(scripted(*object).calls.empty());
    }
}

TEST(DeserializationTest, PowerManagerRequiresState)
{
    FakePowerManager manager;
    // Member lookup is case-sensitive: "state" does not supply State. The power manager requires
    // State, so it throws code 2 before calling any setter.
    EXPECT_EQ(thrownCode([&] { applyBody(manager, R"({"state":1})"_json); }), 2);
    EXPECT_TRUE(manager.calls.empty());
    applyBody(manager, R"({"State":0})"_json);
    EXPECT_EQ(manager.calls, std::vector<std::string>{"SetState(0)"});
}

TEST(DeserializationTest, EventIDIsFilledOnlyWhenBothMembersAreThere)
{
    OcaEventID id(7, 8);
    // Extra members are ignored. Both DefLevel and EventIndex are read before either is stored.
    applyBody(id, R"({"DefLevel":1,"EventIndex":2,"Other":true})"_json);
    EXPECT_EQ(id, OcaEventID(1, 2));
    // A body missing either member throws code 2, and the earlier value 1.2 is kept.
    for (const char* body : {R"({"DefLevel":3})", R"({"EventIndex":3})", "{}"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(thrownCode([&] { applyBody(id, json::parse(body)); }), 2);
        EXPECT_EQ(id, OcaEventID(1, 2));
    }
    // EventIndex has the wrong type, and DefLevel 3 is not stored either.
    EXPECT_EQ(typeError(id, R"({"DefLevel":3,"EventIndex":"4"})"_json),
              "[json.exception.type_error.302] type must be number, but is string");
    EXPECT_EQ(id, OcaEventID(1, 2)) << "nothing is stored when either member fails";
    EXPECT_EQ(typeError(id, R"([1,2])"_json), "[json.exception.type_error.302] type must be object, but is array");
}

// The visitors of these classes have no applyMembers, so applying any body throws NotSupported,
// code 0. The body's content is never looked at.
TEST(DeserializationTest, StructuresDevicesInstancesAndEventsCannotBeWrittenCodeZero)
{
    OcaClassIdentification classIdentification({1}, 1);
    OcaObjectIdentification objectIdentification(1, {1}, 1);
    OcaManagerDescriptor descriptor(1, "Device", {1, 3, 1}, 1);
    OcaPort port(1, OcaPortID(1, 1), "In");
    OcaPortID portID(1, 1);
    OcaVersion version(1, 0, 0, 0, "Boot");
    FakeDevice device(Common::KorvoIDGenerator::generateRandomId());
    FakeInstance instance;
    Common::DeviceManagerDeviceDiscoveryEvent event(Common::KorvoIDGenerator::generateRandomId(), 1);
    const std::vector<std::pair<const char*, Common::IJSONObject*>> targets{
        {"class identification", &classIdentification},
        {"object identification", &objectIdentification},
        {"manager descriptor", &descriptor},
        {"port", &port},
        {"port identifier", &portID},
        {"version", &version},
        {"device", &device},
        {"device instance", &instance},
        {"event", &event}};
    for (const auto& [name, target] : targets) {
        SCOPED_TRACE(name);
        // The loop copies the binding into a plain pointer so the lambda can capture it.
        Common::IJSONObject* object = target;  // clang does not capture structured bindings
        EXPECT_EQ(thrownCode([&] { applyBody(*object, R"({"ONo":1})"_json); }), 0);
    }
}

TEST(DeserializationTest, SubDeserializersApplyTheValueTheyWereGiven)
{
    const json outer = R"({"Gain":1})"_json;
    const json inner = R"({"Gain":2})"_json;
    Serialization::JSONDeserializer deserializer(outer);
    // The sub-deserializer is built from `inner`, so it applies Gain 2 and not the outer Gain 1.
    auto sub = deserializer.createDeserializer(inner);
    FakeGain gain(kONo);
    static_cast<Common::IJSONObject&>(gain).AcceptDeserializer(*sub);
    static_cast<Common::IJSONObject&>(gain).AcceptDeserializer(deserializer);
    // The log shows each deserializer applied its own value, in the order they were accepted.
    EXPECT_EQ(gain.calls, (std::vector<std::string>{"SetGain(2)", "SetGain(1)"}));
}

namespace {

// Applied means no throw, TypeError means the library's boolean-is-not-a-number error, and
// OutOfRange means std::out_of_range.
enum class Outcome { Applied, TypeError, OutOfRange };

struct NumberCase {
    const char* name;
    std::function<std::shared_ptr<Common::IJSONObject>()> make;
    json body;
    Outcome outcome;
    // Refused event-ID cases expect "7.8", the value the ID was built with, which proves nothing
    // was stored.
    std::string effect;  // Applied: the setters called, or the event ID filled; "" for an identity check
};

// What applying a body did: the setters a fake logged, or the event ID it filled.
std::string effectOn(Common::IJSONObject& object)
{
    // Event IDs log no setters, so their effect is the stored pair formatted as
    // "DefLevel.EventIndex"; OcaEventID(1, 2) gives "1.2".
    if (auto* id = dynamic_cast<OcaEventID*>(&object))
        return std::to_string(id->DefLevel) + "." + std::to_string(id->EventIndex);
    std::string calls;
    // Every other target must be Scripted; a cast to reference throws std::bad_cast otherwise.
    // Calls are joined with single spaces.
    for (const auto& call : dynamic_cast<Scripted&>(object).calls) calls += (calls.empty() ? "" : " ") + call;
    return calls;
}

template <typename T, typename... Args>
std::function<std::shared_ptr<Common::IJSONObject>()> object(Args... args)
{
    // The arguments are copied into the factory, so one factory such as `gain` can serve many
    // cases, each with a fresh object.
    return [=] { return std::make_shared<T>(args...); };
}

}  // namespace

// Every number a body can carry, read as the type of the member it sets: a boolean is not a
// number, and a number that type cannot hold (NaN and infinities included) is refused. Either
// way nothing is applied; fractions for integer members truncate toward zero.
TEST(DeserializationTest, NumbersOutsideTheirMembersTypeAreRefusedAndNotApplied)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const auto gain = object<FakeGain>(kONo);
    const auto int32 = object<FakeInt32Actuator>(kONo, 0, 0, 1);
    const auto float32 = object<FakeFloat32Actuator>(kONo, 0.0f, 0.0f, 1.0f);
    const auto uint64 = object<FakeUint64Actuator>(kONo, 0ull, 0ull, 1ull);
    const auto position = object<FakeSwitch>(kONo);
    const auto power = object<FakePowerManager>();
    const auto worker = object<FakeActuator>(kONo);
    const auto eventID = object<OcaEventID>(7, 8);
    // Range checks run before truncation. 2147483647.5 is refused even though truncating it would
    // give 2147483647, and -0.5 for a position is refused even though it truncates to 0.
    // 4294971396 is 2^32 + 4100 and 65537 is 2^16 + 1: both would match if wrapped, yet both are
    // refused. 18446744073709551615 as a float gain prints as 1.84467e+19. 2^64 written as a
    // double is one past uint64's largest value and is refused.
    const std::vector<NumberCase> cases{
        {"gain", gain, {{"Gain", -80}}, Outcome::Applied, "SetGain(-80)"},
        {"gain at the largest float", gain, {{"Gain", 3.4028234663852886e38}}, Outcome::Applied, "SetGain(3.40282e+38)"},
        {"gain from the largest integer", gain, {{"Gain", 18446744073709551615ull}}, Outcome::Applied,
         "SetGain(1.84467e+19)"},
        {"gain beyond a float", gain, {{"Gain", 1e39}}, Outcome::OutOfRange, ""},
        {"gain below a float", gain, {{"Gain", -1e39}}, Outcome::OutOfRange, ""},
        {"gain NaN", gain, {{"Gain", nan}}, Outcome::OutOfRange, ""},
        {"gain infinite", gain, {{"Gain", -infinity}}, Outcome::OutOfRange, ""},
        {"gain boolean", gain, {{"Gain", false}}, Outcome::TypeError, ""},
        {"frequency", object<FakeFrequencyActuator>(kONo), {{"Frequency", 0.5}}, Outcome::Applied, "SetFrequency(0.5)"},
        {"frequency beyond a float", object<FakeFrequencyActuator>(kONo), {{"Frequency", 1e300}}, Outcome::OutOfRange,
         ""},
        {"frequency boolean", object<FakeFrequencyActuator>(kONo), {{"Frequency", true}}, Outcome::TypeError, ""},
        {"int32 largest", int32, {{"Setting", 2147483647}}, Outcome::Applied, "SetSetting(2147483647)"},
        {"int32 smallest", int32, {{"Setting", -2147483648ll}}, Outcome::Applied, "SetSetting(-2147483648)"},
        {"int32 above", int32, {{"Setting", 2147483648ll}}, Outcome::OutOfRange, ""},
        {"int32 below", int32, {{"Setting", -2147483649ll}}, Outcome::OutOfRange, ""},
        {"int32 fraction", int32, {{"Setting", -1.9}}, Outcome::Applied, "SetSetting(-1)"},
        {"int32 fraction above the largest", int32, {{"Setting", 2147483647.5}}, Outcome::OutOfRange, ""},
        {"int32 boolean", int32, {{"Setting", true}}, Outcome::TypeError, ""},
        {"float32", float32, {{"Setting", 0.25}}, Outcome::Applied, "SetSetting(0.25)"},
        {"float32 beyond", float32, {{"Setting", 1e39}}, Outcome::OutOfRange, ""},
        {"float32 boolean", float32, {{"Setting", false}}, Outcome::TypeError, ""},
        {"uint64 largest", uint64, {{"Setting", 18446744073709551615ull}}, Outcome::Applied,
         "SetSetting(18446744073709551615)"},
        {"uint64 from a float", uint64, {{"Setting", 1e19}}, Outcome::Applied, "SetSetting(10000000000000000000)"},
        {"uint64 at 2 to the 64", uint64, {{"Setting", 18446744073709551616.0}}, Outcome::OutOfRange, ""},
        {"uint64 negative", uint64, {{"Setting", -1}}, Outcome::OutOfRange, ""},
        {"uint64 boolean", uint64, {{"Setting", true}}, Outcome::TypeError, ""},
        {"position largest", position, {{"Position", 65535}}, Outcome::Applied, "SetPosition(65535)"},
        {"position above", position, {{"Position", 65536}}, Outcome::OutOfRange, ""},
        {"position far above", position, {{"Position", 1e10}}, Outcome::OutOfRange, ""},
        {"position negative", position, {{"Position", -1}}, Outcome::OutOfRange, ""},
        {"position negative fraction", position, {{"Position", -0.5}}, Outcome::OutOfRange, ""},
        {"position fraction", position, {{"Position", 2.7}}, Outcome::Applied, "SetPosition(2)"},
        {"position infinite", position, {{"Position", infinity}}, Outcome::OutOfRange, ""},
        {"position boolean", position, {{"Position", true}}, Outcome::TypeError, ""},
        {"power state largest", power, {{"State", 255}}, Outcome::Applied, "SetState(255)"},
        {"power state above", power, {{"State", 256}}, Outcome::OutOfRange, ""},
        {"power state negative", power, {{"State", -1}}, Outcome::OutOfRange, ""},
        {"power state fraction", power, {{"State", 1.5}}, Outcome::Applied, "SetState(1)"},
        {"power state boolean", power, {{"State", false}}, Outcome::TypeError, ""},
        {"object number as a float", worker, {{"ObjectNumber", 4100.0}}, Outcome::Applied, ""},
        {"object number that wrapped would match", worker, {{"ObjectNumber", 4294971396ll}}, Outcome::OutOfRange, ""},
        {"object number negative", worker, {{"ObjectNumber", -1}}, Outcome::OutOfRange, ""},
        {"object number boolean", worker, {{"ObjectNumber", true}}, Outcome::TypeError, ""},
        {"class ID as floats", worker, {{"ClassID", {1.0, 1, 1}}}, Outcome::Applied, ""},
        {"class ID that wrapped would match", worker, {{"ClassID", {1, 1, 65537}}}, Outcome::OutOfRange, ""},
        {"class ID negative", worker, {{"ClassID", {1, -1, 1}}}, Outcome::OutOfRange, ""},
        {"class ID boolean", worker, {{"ClassID", {1, true, 1}}}, Outcome::TypeError, ""},
        {"event ID largest", eventID, {{"DefLevel", 65535}, {"EventIndex", 0}}, Outcome::Applied, "65535.0"},
        {"event ID fraction", eventID, {{"DefLevel", 1.9}, {"EventIndex", 2}}, Outcome::Applied, "1.2"},
        {"def level above", eventID, {{"DefLevel", 65537}, {"EventIndex", 1}}, Outcome::OutOfRange, "7.8"},
        {"event index negative", eventID, {{"DefLevel", 1}, {"EventIndex", -1}}, Outcome::OutOfRange, "7.8"},
        {"def level boolean", eventID, {{"DefLevel", true}, {"EventIndex", 1}}, Outcome::TypeError, "7.8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = c.make();
        switch (c.outcome) {
        case Outcome::Applied: EXPECT_NO_THROW(applyBody(*target, c.body)); break;
        case Outcome::TypeError:
            // Every TypeError case uses a boolean, so one message covers them all.
            EXPECT_EQ(typeError(*target, c.body), "[json.exception.type_error.302] type must be number, but is boolean");
            break;
        case Outcome::OutOfRange: EXPECT_THROW(applyBody(*target, c.body), std::out_of_range); break;
        }
        // The effect is checked for every outcome, so refused cases also prove that nothing was
        // applied.
        EXPECT_EQ(effectOn(*target), c.effect);
    }
}
