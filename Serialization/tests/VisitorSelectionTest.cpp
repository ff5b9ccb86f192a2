// The selection order decides for objects that are several things at once, and a visitor only
// takes objects of its own class.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "DeviceManagerDeviceDiscoveryEvent.h"
#include "FakeDevice.h"
#include "EventVisitors.h"
#include "FakeDeviceLayer.h"
#include "FakeOcaObjects.h"
#include "JSONDeserializer.h"
#include "JSONSerializer.h"
#include "KorvoIDGenerator.h"
#include "OcaManagerVisitors.h"
#include "OcaValueVisitors.h"
#include "SerializationTestSupport.h"

using namespace KorvoTest;
using namespace SerializationTest;
using nlohmann::json;

namespace {

// A gain that is also a switch: two AES70 faces of one object.
class GainSwitch : public FakeGain, public FakeSwitch {
public:
    // Both faces get object number 4100, so whichever face is selected, the rendering reports
    // ObjectNumber 4100.
    GainSwitch() : FakeGain(4100), FakeSwitch(4100) {}
};

// A discovery event that is also a device.
class EventDevice : public Common::DeviceManagerDeviceDiscoveryEvent, public FakeDevice {
public:
    // The event and the device share one identifier, so the UUID in the rendering cannot tell
    // which face was chosen; only the event members can.
    explicit EventDevice(Common::Identifier id) : DeviceManagerDeviceDiscoveryEvent(id, 1), FakeDevice(id) {}
};

}  // namespace

TEST(VisitorSelectionTest, TheFirstMatchingClassOfTheTableWinsWhateverFaceIsPassed)
{
    GainSwitch both;
    // The inner cast picks which base is used to reach IJSONObject, so the same object is passed
    // once as a switch and once as a gain.
    for (Common::IJSONObject* face : {static_cast<Common::IJSONObject*>(static_cast<IOcaSwitch*>(&both)),
                                      static_cast<Common::IJSONObject*>(static_cast<IOcaGain*>(&both))}) {
        const auto rendered = renderJSON(*face);
        EXPECT_EQ(rendered["Gain"], -6.5);
        // A rendering from the switch's visitor would carry Position. Its absence, together with
        // Gain at -6.5, shows that the gain visitor was picked for both faces.
        EXPECT_FALSE(rendered.contains("Position")) << "the gain comes before the switch";
        EXPECT_EQ(rendered["ObjectNumber"], 4100);
    }

    // Passed as an IDevice, the object still renders as a discovery event with Status "found",
    // with no device layer set up at all.
    const auto id = Common::KorvoIDGenerator::parseId("01234567-89ab-5def-8123-456789abcdef");
    EventDevice eventDevice(id);
    EXPECT_EQ(render(static_cast<Common::IDevice&>(eventDevice)),
              R"({"EventName":"DeviceManager.DeviceDiscovery","Status":"found",)"
              R"("UUID":"01234567-89ab-5def-8123-456789abcdef"})")
        << "events come before devices, and no device layer is asked";
}

TEST(VisitorSelectionTest, AVisitorGivenAnObjectOfAnotherClassIsCodeTwo)
{
    FakeSwitch notAGain(4100);
    FakeGain notAnEvent(4100);
    FakeGain notAPowerManager(4100);
    Serialization::JSONSerializer context;
    // The body carries Gain and State, so a visitor that wrongly went ahead would have values to
    // apply.
    const json body = R"({"Gain":1,"State":1})"_json;
    EXPECT_EQ(thrownCode([&] { Serialization::OcaGainVisitor().serialize(context, notAGain); }), 2);
    EXPECT_EQ(thrownCode([&] { Serialization::OcaGainVisitor().deserialize(body, notAGain); }), 2);
    EXPECT_EQ(thrownCode([&] { Serialization::IEventVisitor().serialize(context, notAnEvent); }), 2);
    EXPECT_EQ(thrownCode([&] { Serialization::OcaPowerManagerVisitor().deserialize(body, notAPowerManager); }), 2);
    // Empty call logs show that the mismatch is detected before any member of the fake is called.
    EXPECT_TRUE(notAGain.calls.empty());
    EXPECT_TRUE(notAPowerManager.calls.empty());
}

// Deserializing an object with no visitor fails with the same message as serializing one. The
// empty body is enough because only the error is checked.
TEST(VisitorSelectionTest, ObjectsWithoutAVisitorCannotBeDeserializedEither)
{
    OcaModelDescription description;
    const json body = json::object();
    Serialization::JSONDeserializer deserializer(body);
    try {
        description.AcceptDeserializer(deserializer);
        ADD_FAILURE() << "applied without a visitor";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Serialization of object type not supported.");
    }
}
