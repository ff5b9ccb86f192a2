// Rendering straight to text gives, byte for byte, the dump of the JSON value that JSONSerializer
// renders: for every visitor, every kind of number and string, and members given in any order.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DeviceManagerDeviceDiscoveryEvent.h"
#include "FakeOcaObjects.h"
#include "JSONSerializer.h"
#include "JSONTextRenderer.h"
#include "JsonTextWriter.h"
#include "JsonValueWriter.h"
#include "KorvoIDGenerator.h"
#include "SerializationTestSupport.h"

using namespace KorvoTest;
using namespace SerializationTest;
using nlohmann::json;

namespace {

// Compact dump with ensure_ascii off, so non-ASCII bytes stay as they are.
// error_handler_t::replace turns invalid UTF-8 into U+FFFD instead of throwing. The text renderer
// must match this byte for byte.
std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Renders straight to text, without building a JSON value.
std::string asText(Common::IJSONObject& object)
{
    Serialization::JSONTextRenderer renderer;
    renderer.render(object);
    return renderer.takeText();
}

// Strings that need escaping, that are not ASCII, or not even UTF-8.
const std::vector<std::string> kAwkwardStrings{
    "",           "plain",     "quote \" and \\ backslash", "\n\t\r\b\f", std::string("\x01\x1f\x7f", 3),
    "Gerät 1µs", "\xff\xfe", "\xe2\x82",                  "ends in \xc3",  std::string(5000, 'x')};

// Upcasts to IJSONObject so every kind fits one list; the arguments are copied into make_shared.
template <typename T, typename... Args>
std::shared_ptr<Common::IJSONObject> make(Args... args)
{
    return std::make_shared<T>(args...);
}

// Objects of every visitor, with their getters failing or giving unusual values in places.
std::vector<std::pair<std::string, std::shared_ptr<Common::IJSONObject>>> everyKindOfObject()
{
    // Some values are extremes: int32 minimum, -0.0f, 1e-30f, 3e38f, uint64 maximum. Some readings
    // lie outside their own range, as with 4000000000 on 0..1. The discovery event gets a random
    // identifier, which works because each object is compared only with its own rendering.
    std::vector<std::pair<std::string, std::shared_ptr<Common::IJSONObject>>> objects{
        {"manager", make<FakeManager>(kONo)},
        {"subscription manager", make<FakeSubscriptionManager>(kONo)},
        {"event handler", make<FakeEventHandler>(kONo)},
        {"power manager", make<FakePowerManager>(kONo)},
        {"firmware manager", make<FakeFirmwareManager>(kONo)},
        {"device manager", make<FakeDeviceManager>(kONo)},
        {"string actuator", make<FakeStringActuator>(kONo)},
        {"actuator", make<FakeActuator>(kONo)},
        {"sensor", make<FakeSensorBase>(kONo)},
        {"gain", make<FakeGain>(kONo, 0.1f)},
        {"frequency", make<FakeFrequencyActuator>(kONo)},
        {"int32 actuator", make<FakeInt32Actuator>(kONo, std::numeric_limits<std::int32_t>::min(), -1, 0)},
        {"float32 actuator", make<FakeFloat32Actuator>(kONo, -0.0f, 1e-30f, 3e38f)},
        {"uint64 actuator", make<FakeUint64Actuator>(kONo, 1ull, 0ull, std::numeric_limits<std::uint64_t>::max())},
        {"boolean actuator", make<FakeBooleanActuator>(kONo)},
        {"switch", make<FakeSwitch>(kONo)},
        {"level sensor", make<FakeRangedSensor<IOcaLevelSensor, float>>(kONo, -20.5f, -120.0f, 0.0f)},
        {"temperature sensor", make<FakeRangedSensor<IOcaTemperatureSensor, float>>(kONo, 45.25f, -20.0f, 1e10f)},
        {"float32 sensor", make<FakeRangedSensor<IOcaFloat32Sensor, float>>(kONo, 1.5f, 0.0f, 10.0f)},
        {"int32 sensor", make<FakeRangedSensor<IOcaInt32Sensor, std::int32_t>>(kONo, -3, -100, 100)},
        {"uint8 sensor", make<FakeRangedSensor<IOcaUint8Sensor, std::uint8_t>>(kONo, 200, 0, 255)},
        {"uint16 sensor", make<FakeRangedSensor<IOcaUint16Sensor, std::uint16_t>>(kONo, 60000, 0, 65535)},
        {"uint32 sensor", make<FakeRangedSensor<IOcaUint32Sensor, std::uint32_t>>(kONo, 4000000000u, 0u, 1u)},
        {"uint64 sensor", make<FakeRangedSensor<IOcaUint64Sensor, std::uint64_t>>(kONo, 9ull, 1ull, 2ull)},
        {"boolean sensor", make<FakeBooleanSensor>(kONo)},
        {"string sensor", make<FakeStringSensor>(kONo)},
        {"sweep sensor", make<FakeSweepSensor>(kONo)},
        {"block", make<FakeBlock>(kONo, std::vector<OcaObjectIdentification>{{4101, {1, 1, 2}, 3}, {4102, {1}, 1}})},
        {"class identification", make<OcaClassIdentification>(OcaClassID{1, 2, 65535}, 7)},
        {"object identification", make<OcaObjectIdentification>(4096, OcaClassID{1, 1}, 2)},
        {"manager descriptor", make<OcaManagerDescriptor>(1, "Device \"one\"", OcaClassID{1, 3, 1}, 1)},
        {"port", make<OcaPort>(4096, OcaPortID(255, 65535), "In\n")},
        {"port identifier", make<OcaPortID>(1, 2)},
        {"version", make<OcaVersion>(1, 2, 3, 4, "Boot")},
        {"version without component", make<OcaVersion>(1, 2, 3, 4, "")},
        {"event ID", make<OcaEventID>(1, 65535)},
        {"discovery event",
         make<Common::DeviceManagerDeviceDiscoveryEvent>(Common::KorvoIDGenerator::generateRandomId(), 1)},
    };
    // A gain whose getter fails, once for each root, worker and gain getter, covering both the
    // null and the left-out outcomes.
    for (const char* getter : {"GetLockable", "GetRole", "GetEnabled", "GetPorts", "GetLabel", "GetOwner",
                               "GetLatency", "GetGain"}) {
        auto gain = std::make_shared<FakeGain>(kONo);
        gain->fail(getter);
        objects.emplace_back(std::string("gain failing ") + getter, gain);
    }
    // An over-range typed sensor takes the path where Reading renders as null.
    auto overRange = std::make_shared<FakeRangedSensor<IOcaUint16Sensor, std::uint16_t>>(kONo, 5, 0, 9);
    overRange->readingState = OcaSensorReadingState::OverRange;
    objects.emplace_back("typed sensor out of range", overRange);
    auto unnamedState = std::make_shared<FakeSensorBase>(kONo);
    // A state with no name, which renders as an empty string.
    unnamedState->readingState = static_cast<OcaSensorReadingState>(7);
    objects.emplace_back("sensor in an unnamed state", unnamedState);
    for (const char* getter : {"GetModelDescription", "GetManagers", "GetSerialNumber"}) {
        auto manager = std::make_shared<FakeDeviceManager>(kONo);
        manager->fail(getter);
        objects.emplace_back(std::string("device manager failing ") + getter, manager);
    }
    auto block = std::make_shared<FakeBlock>(kONo, std::vector<OcaObjectIdentification>{{4101, {1}, 1}});
    block->fail("GetMembers");
    objects.emplace_back("block failing GetMembers", block);
    // Each awkward string goes into the text, label and role at once. The case name is dumped with
    // ensure_ascii on and replace, so trace output stays readable even for invalid UTF-8.
    for (const auto& text : kAwkwardStrings) {
        auto sensor = std::make_shared<FakeStringSensor>(kONo);
        sensor->text = text;
        sensor->label = text;
        sensor->role = text;
        objects.emplace_back("strings " + json(text).dump(-1, ' ', true, json::error_handler_t::replace), sensor);
    }
    return objects;
}

// Writes the same tokens to the value writer and to the text writer.
std::pair<json, std::string> bothWays(const std::function<void(Serialization::JsonWriter&)>& write)
{
    Serialization::JSONSerializer context;
    Serialization::JsonValueWriter value(context);
    Serialization::JsonTextWriter text;
    write(value);
    write(text);
    return {value.take(), text.take()};
}

}  // namespace

// For every object, the text rendering must equal the dump of the JSON rendering.
TEST(TextRenderingTest, EveryRenderingAsTextIsTheDumpOfItsValue)
{
    for (const auto& [name, object] : everyKindOfObject()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(asText(*object), dumped(renderJSON(*object)));
    }
}

TEST(TextRenderingTest, AListIsTheDumpOfTheArrayOfItsRenderings)
{
    // An array with nothing in it gives "[]".
    Serialization::JSONTextRenderer empty;
    empty.beginArray();
    empty.endArray();
    EXPECT_EQ(empty.takeText(), "[]");

    auto objects = everyKindOfObject();
    Serialization::JSONTextRenderer list;
    auto expected = json::array();
    list.beginArray();
    // The text renderer must write each rendering as an element of the open array, matching the
    // dump of the array of values.
    for (auto& [name, object] : objects) {
        list.render(*object);
        expected.push_back(renderJSON(*object));
    }
    list.endArray();
    EXPECT_EQ(list.takeText(), dumped(expected));
    // After takeText the renderer holds nothing, so a single object renders alone, with no bracket
    // or comma left from the list.
    list.render(*objects.front().second);
    EXPECT_EQ(list.takeText(), dumped(renderJSON(*objects.front().second))) << "the renderer starts again empty";
}

TEST(TextRenderingTest, MembersInAnyOrderComeOutInNameOrderAndTheLastOfANameStays)
{
    // Members are given out of order. Inside the nested object "a" appears twice, true then false,
    // and false stays; at the top level "b" goes from 1 to 2. In byte order the empty name sorts
    // first, "MinimumRead" before "MinimumReading", and capitals before lower case, so
    // "PositionNames" precedes "a".
    const auto [value, text] = bothWays([](Serialization::JsonWriter& out) {
        out.beginObject();
        out.member("b", 1);
        // A key() followed by a value or a nested object gives that member its value.
        out.key("PositionNames");
        out.beginObject();
        out.member("z", "last");
        out.member("a", true);
        out.member("a", false);
        out.endObject();
        out.member("Position", 2);
        out.member("PositionEnable", std::vector<bool>{true, false});
        out.key("ab");
        out.beginArray();
        // An empty object, an empty array and a null as array elements.
        out.beginObject();
        out.endObject();
        out.beginArray();
        out.endArray();
        out.value(nullptr);
        out.endArray();
        out.member("a", -1);
        out.member("b", 2);
        out.member("", "empty name");
        out.member("MinimumReading", 0);
        out.member("MinimumRead", 1);
        out.endObject();
    });
    EXPECT_EQ(text, dumped(value));
    EXPECT_EQ(text, R"({"":"empty name","MinimumRead":1,"MinimumReading":0,"Position":2,)"
                    R"("PositionEnable":[true,false],"PositionNames":{"a":false,"z":"last"},"a":-1,)"
                    R"("ab":[{},[],null],"b":2})");
}

TEST(TextRenderingTest, NumbersAndStringsAreWrittenAsTheLibraryDumpsThem)
{
    // Includes -0.0, the widened 0.1f, the smallest subnormal, the largest double, NaN and both
    // infinities. nlohmann dumps non-finite numbers as null, so the text writer must write null
    // for them too.
    const std::vector<double> doubles{0.0,
                                      -0.0,
                                      12.0,
                                      double(0.1f),
                                      1e300,
                                      -1.5e-7,
                                      5e-324,
                                      123456789012345680000.0,
                                      std::numeric_limits<double>::max(),
                                      std::nan(""),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity()};
    const auto [value, text] = bothWays([&](Serialization::JsonWriter& out) {
        out.beginArray();
        // Integer limits of both signs and both widths, plus 8-bit types, which both writers must
        // treat alike.
        out.value(std::numeric_limits<std::int64_t>::min());
        out.value(std::numeric_limits<std::int64_t>::max());
        out.value(std::numeric_limits<std::uint64_t>::max());
        out.value(std::uint8_t{255});
        out.value(std::int8_t{-128});
        for (const double d : doubles) out.value(d);
        for (const auto& s : kAwkwardStrings) out.value(s);
        // An empty and a filled optional; the text must match whatever the value writer makes of
        // each.
        out.value(std::optional<int>());
        out.value(std::optional<int>(3));
        out.endArray();
    });
    EXPECT_EQ(text, dumped(value));
}
