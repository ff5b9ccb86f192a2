// The stored record of an OCP.1 device: what goes in comes back, the simulator's records give their
// identity, anything else is refused, and the settings are exactly the values a controller may write.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Ocp1DeviceRecord.h"
#include "Ocp1DeviceTestSupport.h"

namespace RecordTests {

using namespace Ocp1;
using Ocp1Device::DeviceInstance;
using Ocp1Device::DeviceRecord;
using nlohmann::json;


// Turns text into bytes, the form parse takes; the JSON overload dumps the document first, so that
// cases can be built as documents.
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
std::vector<std::uint8_t> bytesOf(const json& document) { return bytesOf(document.dump()); }

using Ocp1DeviceTest::object;
using Ocp1DeviceTest::with;

// A value of every wire type, each on an object whose class has such a property.
std::vector<ObjectInfo> everyType()
{
    // AnythingElseIsRefused edits these entries by position, so the order matters: tree[0] is the
    // block at 100, tree[1] the gain (float, then ports), tree[2] the switch (position, names,
    // flags), tree[3] the int32 trim, tree[4] the uint64 hours, tree[5] the uint8 temperature, and
    // tree[6] the sweep.
    return {
        with(object(100, {1, 1, 3}, 0, "Dev", {4096, 4097, 4098, 4099, 4100, 4101, 4102, 4103}), {3, 1},
             std::uint32_t{1}),
        with(with(object(4096, {1, 1, 1, 5, 7}, 100, "Gain"), {4, 1}, -6.5f, -80.0f, 10.0f), {2, 2},
             std::vector<Port>{{4096, 1, 0, "In"}, {4096, 2, 1, "Ä out"}}),
        with(with(with(object(4097, {1, 1, 1, 4}, 100, "Profile"), {4, 1}, std::uint16_t{2}, std::uint16_t{0},
                       std::uint16_t{3}),
                  {4, 2}, std::vector<std::string>{"Soft", "Medium", "Hard", "Off"}),
             {4, 3}, std::vector<bool>{true, false, true, true}),
        with(with(object(4098, {1, 1, 1, 1, 4}, 100, "Trim"), {5, 1}, std::int32_t{-3}, std::int32_t{-10},
                  std::int32_t{10}),
             {2, 3}, std::string("Trim \xE2\x86\x92 L")),
        with(object(4099, {1, 1, 2, 1, 9}, 100, "Hours"), {5, 1}, std::uint64_t{9007199254740993ull},
             std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max()),
        with(with(object(4100, {1, 1, 2, 1, 6}, 100, "Temp"), {5, 1}, std::uint8_t{41}, std::uint8_t{0},
                  std::uint8_t{100}),
             {3, 1}, std::uint8_t{1}),
        with(object(4101, {1, 1, 2, 65535, 0x56, 0x4B53, 1}, 100, "Sweep"), {7, 1},
             ImpedanceSweep{{8.0f, 8.5f}, {-0.25f, 0.125f}, {21.0f, 22.0f}}),
        with(object(4102, {1, 1, 2, 1, 7}, 100, "Count"), {5, 1}, std::uint16_t{65535}, std::uint16_t{0},
             std::uint16_t{65535}),
        with(object(4103, {1, 1, 3}, 100, "Members"), {3, 2},
             std::vector<ObjectIdentification>{{4104, {{1, 1, 1, 1, 1}, 2}}}),
        with(with(with(object(1, {1, 3, 1}, 0, "DeviceManager"), {3, 2}, std::string("SN-7")), {3, 3},
                  ModelDescription{"Vesk", "KA-X4 Pro", "4.2.17"}),
             {3, 4}, std::string("Stage left")),
        with(object(3, {1, 3, 3}, 0, "FirmwareManager"), {3, 1},
             std::vector<Version>{{1, 4, 2, 1}, {4, 2, 17, 6}}),
        with(object(5, {1, 3, 5}, 0, "PowerManager"), {3, 1}, std::uint8_t{1}),
        with(object(6, {1, 1, 2, 1, 12}, 0, "ClassOf"), {1, 1}, ClassID{1, 1, 2}),
    };
}

// Compares the trees field by field and in order, properties included with their bounds, so a
// record that reorders objects or properties fails; an ASSERT here ends only this helper, not the
// calling test.
void expectSameTree(const std::vector<ObjectInfo>& actual, const std::vector<ObjectInfo>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("object " + std::to_string(expected[i].ono));
        EXPECT_EQ(actual[i].ono, expected[i].ono);
        EXPECT_EQ(actual[i].classIdentification, expected[i].classIdentification);
        EXPECT_EQ(actual[i].kind, expected[i].kind);
        EXPECT_EQ(actual[i].owner, expected[i].owner);
        EXPECT_EQ(actual[i].role, expected[i].role);
        EXPECT_EQ(actual[i].members, expected[i].members);
        ASSERT_EQ(actual[i].properties.size(), expected[i].properties.size());
        for (std::size_t p = 0; p < actual[i].properties.size(); ++p) {
            EXPECT_EQ(actual[i].properties[p].first, expected[i].properties[p].first);
            const auto& a = actual[i].properties[p].second;
            const auto& e = expected[i].properties[p].second;
            EXPECT_EQ(a.value, e.value);
            EXPECT_EQ(a.minimum, e.minimum);
            EXPECT_EQ(a.maximum, e.maximum);
        }
    }
}


TEST(Ocp1DeviceRecord, ATreeOfEveryValueTypeComesBackAsStored)
{
    // The record is stored and parsed back once for each kind, and the kind must come back
    // unchanged.
    for (const auto kind : {DeviceInstance::Kind::Live, DeviceInstance::Kind::Placeholder, DeviceInstance::Kind::Virtual}) {
        SCOPED_TRACE(static_cast<int>(kind));
        DeviceRecord record{"SN-7", "KA-X4 Pro", kind, everyType()};
        const auto parsed = DeviceRecord::parse(record.bytes());
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->descriptor, "SN-7");
        EXPECT_EQ(parsed->typeId, "KA-X4 Pro");
        EXPECT_EQ(parsed->kind, kind);
        expectSameTree(parsed->tree, record.tree);
        // The record's own format tag, which parse requires: a record without it or with another
        // tag is among the refused cases.
        EXPECT_EQ(record.toJson()["format"], "ocp1");
    }
}

TEST(Ocp1DeviceRecord, ValuesWithoutAJsonFormAreLeftOutNotTheRecord)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A NaN value has no JSON form, so the whole property is dropped, bounds included.
    auto gain = with(object(4096, {1, 1, 1, 5}, 100, "Gain"), {4, 1}, nan, -80.0f, 0.0f);
    // Here only the infinite minimum is dropped, while the value -3 stays.
    auto level = with(object(4097, {1, 1, 2, 2}, 100, "Level"), {4, 1}, -3.0f, -inf, 0.0f);
    // One NaN in the sweep's first array drops the whole sweep property.
    auto sweep = with(object(4098, {1, 1, 2, 65535, 0x56, 0x4B53, 1}, 100, "Sweep"), {7, 1},
                      ImpedanceSweep{{nan}, {0.0f}, {21.0f}});
    DeviceRecord record{"SN-7", "FA-1", DeviceInstance::Kind::Live, {object(100, {1, 1, 3}, 0, "Dev", {4096, 4097, 4098}),
                                                                     gain, level, sweep}};
    const auto parsed = DeviceRecord::parse(record.bytes());
    ASSERT_TRUE(parsed);
    // All four objects survive; only their properties shrink.
    ASSERT_EQ(parsed->tree.size(), 4u);
    EXPECT_TRUE(parsed->tree[1].properties.empty()) << "a NaN gain has no value to store";
    ASSERT_EQ(parsed->tree[2].properties.size(), 1u);
    EXPECT_EQ(parsed->tree[2].properties[0].second.value, PropertyValue(-3.0f));
    EXPECT_FALSE(parsed->tree[2].properties[0].second.minimum) << "an infinite bound is left out alone";
    EXPECT_TRUE(parsed->tree[3].properties.empty());
}

TEST(Ocp1DeviceRecord, TheSimulatorsRecordGivesItsIdentityModelAndVirtualFlag)
{
    // As the simulator stores its instances (see its DeviceRecord::serialize).
    json simulator = R"({"name":"Main left","power":1,"values":{"Dev.Channels.0.Mute":false},"format":"vesk",
        "version":1,"type_id":"KA-X4 Pro","descriptor":"VSK-1001","virtual":false,"adopted":true,"channels":4,
        "serial":"VSK-1001","firmware":[{"component":6,"name":"Main","major":4,"minor":2,"build":17}]})"_json;
    // A simulator-format record gives identity only: descriptor, type_id and, from its virtual
    // flag being false, the Placeholder kind, with an empty tree; its values and firmware keys do
    // not become objects.
    auto parsed = DeviceRecord::parse(bytesOf(simulator));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->descriptor, "VSK-1001");
    EXPECT_EQ(parsed->typeId, "KA-X4 Pro");
    EXPECT_EQ(parsed->kind, DeviceInstance::Kind::Placeholder);
    EXPECT_TRUE(parsed->tree.empty());

    // With the flag true, the kind is Virtual and the descriptor is kept as given.
    simulator["virtual"] = true;
    simulator["descriptor"] = "VIRTUAL_1_123456";
    parsed = DeviceRecord::parse(bytesOf(simulator));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->kind, DeviceInstance::Kind::Virtual);
    EXPECT_EQ(parsed->descriptor, "VIRTUAL_1_123456");
}

TEST(Ocp1DeviceRecord, AnythingElseIsRefused)
{
    // A good record with every value type, from which each case changes one thing.
    const json good = DeviceRecord{"SN-7", "FA-1", DeviceInstance::Kind::Live, everyType()}.toJson();
    // Copies good for each case, so that the cases do not affect one another.
    const auto changed = [&](const std::function<void(json&)>& change) {
        json document = good;
        change(document);
        return bytesOf(document);
    };
    // A hundred nested arrays: the text is valid JSON, so it must be refused for its depth alone.
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "[";
    for (int i = 0; i < 100; ++i) deep += "]";
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Each case breaks one rule: the JSON's shape, the size (MaxBytes plus one byte), the format
    // tag or version, the identity, an object's fields, or a property's type, range or structure.
    // 1e39 lies beyond float's range of about 3.4e38, and 2147483648 is one past int32's maximum.
    const std::vector<Case> cases{
        {"no bytes", {}},
        {"not JSON", bytesOf(std::string("{\"format\":\"ocp1\""))},
        {"not an object", bytesOf(std::string("[1,2]"))},
        {"nested too deep", bytesOf(deep)},
        {"too long", std::vector<std::uint8_t>(DeviceRecord::MaxBytes + 1, ' ')},
        {"another format", changed([](json& d) { d["format"] = "tova"; })},
        {"no format", changed([](json& d) { d.erase("format"); })},
        {"a later version", changed([](json& d) { d["version"] = 2; })},
        {"no descriptor", changed([](json& d) { d.erase("descriptor"); })},
        {"an empty descriptor", changed([](json& d) { d["descriptor"] = ""; })},
        {"a descriptor that is a number", changed([](json& d) { d["descriptor"] = 7; })},
        {"an unknown kind", changed([](json& d) { d["kind"] = "ghost"; })},
        {"a tree that is an object", changed([](json& d) { d["tree"] = json::object(); })},
        {"an object without its number", changed([](json& d) { d["tree"][1].erase("ono"); })},
        {"a negative object number", changed([](json& d) { d["tree"][1]["ono"] = -1; })},
        {"an empty class", changed([](json& d) { d["tree"][1]["class"] = json::array(); })},
        {"a class field past 16 bits", changed([](json& d) { d["tree"][1]["class"][0] = 65536; })},
        {"a member that is text", changed([](json& d) { d["tree"][0]["members"][0] = "4096"; })},
        {"an unknown value type", changed([](json& d) { d["tree"][1]["properties"][0]["type"] = "float64"; })},
        {"a float given as text", changed([](json& d) { d["tree"][1]["properties"][0]["value"] = "-6.5"; })},
        {"a float out of range", changed([](json& d) { d["tree"][1]["properties"][0]["value"] = 1e39; })},
        {"a property id of three numbers", changed([](json& d) { d["tree"][1]["properties"][0]["id"] = {4, 1, 1}; })},
        {"a uint8 of 300", changed([](json& d) { d["tree"][5]["properties"][0]["value"] = 300; })},
        {"a negative uint64", changed([](json& d) { d["tree"][4]["properties"][0]["value"] = -1; })},
        {"an int32 past its range", changed([](json& d) { d["tree"][3]["properties"][0]["value"] = 2147483648LL; })},
        {"a bound of another type", changed([](json& d) { d["tree"][3]["properties"][0]["min"] = true; })},
        {"a port without a name", changed([](json& d) { d["tree"][1]["properties"][1]["value"][0].erase("name"); })},
        {"a flag that is a number", changed([](json& d) { d["tree"][2]["properties"][2]["value"][0] = 1; })},
        {"a sweep without phases", changed([](json& d) { d["tree"][6]["properties"][0]["value"].erase("phases"); })},
        {"the simulator's record without its flag", bytesOf(R"({"format":"vesk","type_id":"KA-204","descriptor":"V"})"_json)},
    };
    // If the good record itself failed to parse, every EXPECT_FALSE below would pass for the wrong
    // reason.
    ASSERT_TRUE(DeviceRecord::parse(bytesOf(good))) << "the cases start from a good record";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DeviceRecord::parse(c.bytes));
    }
}

TEST(Ocp1DeviceRecord, SettingsAreTheWritableValuesOfEachClassItself)
{
    // Picks from the tree only the properties a controller writes, each with the operation that
    // sets it.
    const auto settings = DeviceRecord::settingsOf(everyType());
    struct Expected {
        ONo ono;
        PropertyID property;
        Operation setter;
        PropertyValue value;
    };
    // Not the block's type, the sensors' readings, the label and ports (the worker's, which the link
    // does not fetch), the serial number, model or firmware: no controller writes them.
    // In object number order, whatever the tree's order.
    const std::vector<Expected> expected{
        {1, {3, 4}, Operation::SetDeviceName, std::string("Stage left")},
        {5, {3, 1}, Operation::SetState, std::uint8_t{1}},
        {4096, {4, 1}, Operation::SetGain, -6.5f},
        {4097, {4, 1}, Operation::SetPosition, std::uint16_t{2}},
        {4098, {5, 1}, Operation::SetSetting, std::int32_t{-3}},
    };
    // Five settings out of thirteen objects; the count is asserted first, so the indexed loop
    // cannot read past the result.
    ASSERT_EQ(settings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].ono);
        EXPECT_EQ(settings[i].ono, expected[i].ono);
        EXPECT_EQ(settings[i].property, expected[i].property);
        EXPECT_EQ(settings[i].setter, expected[i].setter);
        EXPECT_EQ(settings[i].value, expected[i].value);
    }
}

}  // namespace RecordTests
