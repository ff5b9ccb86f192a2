// Renderings of device-manager events and of object events.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DeviceManagerDeviceDiscoveryEvent.h"
#include "DeviceManagerDeviceInstanceActivationEvent.h"
#include "DeviceManagerDeviceUpdateEvent.h"
#include "IDeviceInstanceEvent.h"
#include "KorvoIDGenerator.h"
#include "OCAModel.h"
#include "SerializationTestSupport.h"

using namespace SerializationTest;
using namespace OCAModel;
using Common::KorvoIDGenerator;

namespace {

// Fixed identifiers let the expected renderings spell out the UUID text. The device and instance
// identifiers differ, so a test can tell which of the two is rendered. kEventPreviousId only feeds
// the activation event, whose rendering leaves it out.
const auto kEventDeviceId = KorvoIDGenerator::parseId("11111111-2222-5333-8444-555555555555");
const auto kEventInstanceId = KorvoIDGenerator::parseId("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
const auto kEventPreviousId = KorvoIDGenerator::parseId("99999999-8888-4777-8666-555555555555");

// Test double for an instance event. It owns its event data through a shared_ptr but hands it out
// only as a weak_ptr, so drop() can make that pointer expire and reach the serializer's
// expired-data path.
class FakeInstanceEvent : public Common::IDeviceInstanceEvent {
public:
    explicit FakeInstanceEvent(std::shared_ptr<OcaEventData> data) : data_(std::move(data)) {}
    std::string getName() const override { return "Device.Event"; }
    Common::Identifier getDeviceId() const override { return kEventDeviceId; }
    Common::Identifier getInstanceId() const override { return kEventInstanceId; }
    // Built afresh from data_ on each call, so it is expired once drop() has run and nothing else
    // owns the data.
    std::weak_ptr<OcaEventData> getEventData() const override { return data_; }
    // In these tests the event holds the only owner of its data, so after this every later
    // getEventData() gives an expired pointer.
    void drop() { data_.reset(); }

private:
    std::shared_ptr<OcaEventData> data_;
};

// The adaptation layer's events have only a name, and it is empty.
class PlainEvent : public Common::IEvent {
public:
    std::string getName() const override { return ""; }
};

}  // namespace

// Discovery events take their Status from the integer given: 0 renders as "lost", while 1 and 2
// both render as "found". Members come out in byte order of their names (EventName, Status, UUID),
// as nlohmann::json orders object keys by default. An event that is only a Common::IEvent renders
// as nothing but its EventName.
TEST(EventSerializationTest, DeviceManagerEvents)
{
    Common::DeviceManagerDeviceDiscoveryEvent found(kEventDeviceId, 1);
    Common::DeviceManagerDeviceDiscoveryEvent lost(kEventDeviceId, 0);
    // Status 2 checks that a nonzero value other than 1 also counts as "found".
    Common::DeviceManagerDeviceDiscoveryEvent anyNonZero(kEventDeviceId, 2);
    Common::DeviceManagerDeviceUpdateEvent update(kEventDeviceId);
    Common::DeviceManagerDeviceInstanceActivationEvent activation(kEventDeviceId, kEventInstanceId, kEventPreviousId);
    PlainEvent plain;
    EXPECT_EQ(render(found), R"({"EventName":"DeviceManager.DeviceDiscovery","Status":"found",)"
                             R"("UUID":"11111111-2222-5333-8444-555555555555"})");
    EXPECT_EQ(render(lost), R"({"EventName":"DeviceManager.DeviceDiscovery","Status":"lost",)"
                            R"("UUID":"11111111-2222-5333-8444-555555555555"})");
    EXPECT_EQ(renderJSON(anyNonZero)["Status"], "found");
    EXPECT_EQ(render(update),
              R"({"EventName":"DeviceManager.DeviceUpdate","UUID":"11111111-2222-5333-8444-555555555555"})");
    EXPECT_EQ(render(activation), R"({"EventName":"DeviceManager.DeviceInstanceActivation",)"
                                  R"("UUID":"11111111-2222-5333-8444-555555555555"})")
        << "rendered as a plain device-manager event, without its instance identifiers";
    EXPECT_EQ(render(plain), R"({"EventName":""})");
}

// The property-changed data goes under "Data". PropertyID renders as DefLevel/PropertyIndex,
// PropertyValue comes from the first value holder (-6.5f) and PropertyKey from the last (uint16
// 3). propertyChangedEventID() renders as DefLevel 1, EventIndex 1, and the first constructor
// argument, 4100, becomes ObjectNumber.
TEST(EventSerializationTest, PropertyChangedEventCarriesPropertyKeyAndValue)
{
    FakeInstanceEvent event(std::make_shared<OcaPropertyChangedEventData>(
        4100, propertyChangedEventID(), OcaPropertyID(4, 1), OcaValueHolder{-6.5f},
        OcaPropertyChangeType::ItemChanged, OcaValueHolder{std::uint16_t{3}}));
    EXPECT_EQ(render(event), R"({"Data":{"PropertyID":{"DefLevel":4,"PropertyIndex":1},"PropertyKey":3,)"
                             R"("PropertyValue":-6.5},"EventID":{"DefLevel":1,"EventIndex":1},)"
                             R"("EventName":"Device.Event","ObjectNumber":4100,)"
                             R"("UUID":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"})")
        << "the UUID is the instance's; the device identifier is not rendered";
}

// The same holder is given both as value and as key, so the two members must render identically
// for each content type. The integer cases sit at the limits of their width. 0.1f is widened to
// double, so it dumps as 0.10000000149011612 while the double 0.1 dumps as 0.1. An empty holder
// renders as null.
TEST(EventSerializationTest, ValueHoldersConvertByTheirContentType)
{
    struct Case {
        const char* name;
        OcaValueHolder holder;
        const char* expected;
        // Marks the cases whose JSON number must not be stored as unsigned; unsigned sources are
        // not checked for their kind here.
        bool isSigned;
    };
    const std::vector<Case> cases{
        {"empty", OcaValueHolder{}, "null", false},
        {"boolean", OcaValueHolder{true}, "true", false},
        {"int8", OcaValueHolder{std::int8_t{-128}}, "-128", true},
        {"int16", OcaValueHolder{std::int16_t{300}}, "300", true},
        {"int32", OcaValueHolder{std::int32_t{-70000}}, "-70000", true},
        {"int64", OcaValueHolder{std::int64_t{-9223372036854775807 - 1}}, "-9223372036854775808", true},
        {"uint8", OcaValueHolder{std::uint8_t{255}}, "255", false},
        {"uint16", OcaValueHolder{std::uint16_t{65535}}, "65535", false},
        {"uint32", OcaValueHolder{std::uint32_t{4294967295u}}, "4294967295", false},
        {"uint64", OcaValueHolder{std::uint64_t{18446744073709551615ull}}, "18446744073709551615", false},
        {"float32 widened", OcaValueHolder{0.1f}, "0.10000000149011612", false},
        {"float64", OcaValueHolder{0.1}, "0.1", false},
        {"string", OcaValueHolder{std::string("Dev \"A\"")}, R"("Dev \"A\"")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new event per case, with CurrentChanged as the change type; its value does not show in
        // the rendering.
        FakeInstanceEvent event(std::make_shared<OcaPropertyChangedEventData>(
            1, propertyChangedEventID(), OcaPropertyID(1, 2), c.holder, OcaPropertyChangeType::CurrentChanged,
            c.holder));
        const auto data = renderJSON(event)["Data"];
        EXPECT_EQ(data["PropertyValue"].dump(), c.expected);
        EXPECT_EQ(data["PropertyKey"].dump(), c.expected);
        // This matters most for int16 300: a positive signed value must not turn into an unsigned
        // JSON number.
        if (c.isSigned) {
            EXPECT_FALSE(data["PropertyValue"].is_number_unsigned()) << "a signed source stays signed";
        }
    }
}

// "Data" appears only when both hold: the event ID is the property-changed one, and the data
// really is OcaPropertyChangedEventData. The first event has property-changed data under event ID
// (3,1). The second has plain OcaEventData under the property-changed ID. Neither renders "Data".
TEST(EventSerializationTest, DataOnlyForPropertyChangedEventsWithPropertyChangedData)
{
    // The short constructor gives no change type and no key.
    FakeInstanceEvent otherEvent(std::make_shared<OcaPropertyChangedEventData>(
        4100, OcaEventID(3, 1), OcaPropertyID(4, 1), OcaValueHolder{true}));
    EXPECT_EQ(render(otherEvent), R"({"EventID":{"DefLevel":3,"EventIndex":1},"EventName":"Device.Event",)"
                                  R"("ObjectNumber":4100,"UUID":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"})");
    FakeInstanceEvent plainData(std::make_shared<OcaEventData>(4100, propertyChangedEventID()));
    EXPECT_FALSE(renderJSON(plainData).contains("Data"));
}

// Rendering an event whose data has expired throws JSONSerializerException with code 2. If nothing
// were thrown, thrownCode would give nullopt and the comparison with 2 would fail.
TEST(EventSerializationTest, ExpiredEventDataIsCodeTwo)
{
    FakeInstanceEvent event(std::make_shared<OcaEventData>(4100, propertyChangedEventID()));
    event.drop();
    EXPECT_EQ(thrownCode([&] { render(event); }), 2);
}
