// Writes over OCP.1 land in the simulator; refused commands get the status the situation calls for;
// a command without a response request runs silently.

#include "SimFrontTestSupport.h"

using namespace SimFrontTest;
using namespace OCAModel;
using Ocp1::PropertyValue;
using Ocp1::StatusCode::OK;
using V = Ocp1::ValueType;

namespace {

// Three fixtures sharing FrontFixture's setup, used only to group the tests by name.
class SimFrontSetters : public FrontFixture {};
class SimFrontStatuses : public FrontFixture {};
class SimFrontCommands : public FrontFixture {};

}  // namespace

TEST_F(SimFrontSetters, WritesLandInTheSimulatorAndReadBackOverTheWire)
{
    // Each case names a setter and a getter by method id, the value's wire type, and inProcess,
    // which reads the same property straight from the object.
    struct Case {
        const char* role;  // empty: the manager at `manager`
        Ocp1::ONo manager;
        Ocp1::MethodID set;
        PropertyValue value;
        Ocp1::MethodID get;
        V type;
        std::function<PropertyValue(IOcaRoot&)> inProcess;
    };
    // The cases cover a gain, boolean, string and float actuators, a switch, level-2 worker
    // methods, and the device and power managers.
    const std::vector<Case> cases{
        {"Dev.Channels.1.Attenuation", 0, {4, 2}, -12.5f, {4, 1}, V::Float32,
         [](IOcaRoot& o) {
             float v{}, lo{}, hi{};
             dynamic_cast<IOcaGain&>(o).GetGain(v, lo, hi);
             return PropertyValue(v);
         }},
        {"Dev.Channels.1.Mute", 0, {5, 2}, true, {5, 1}, V::Boolean,
         [](IOcaRoot& o) {
             bool v{};
             dynamic_cast<IOcaBooleanActuator&>(o).GetSetting(v);
             return PropertyValue(v);
         }},
        {"Dev.Channels.1.Label", 0, {5, 2}, std::string("Sub \xc3\x84"), {5, 1}, V::String,
         [](IOcaRoot& o) {
             std::string v;
             dynamic_cast<IOcaStringActuator&>(o).GetSetting(v);
             return PropertyValue(v);
         }},
        {"Dev.PSU.BEL.NomCurrent", 0, {5, 2}, 20.0f, {5, 1}, V::Float32,
         [](IOcaRoot& o) {
             float v{}, lo{}, hi{};
             dynamic_cast<IOcaFloat32Actuator&>(o).GetSetting(v, lo, hi);
             return PropertyValue(v);
         }},
        {"Dev.Channels.1.ISVPL.Profile", 0, {4, 2}, std::uint16_t{2}, {4, 1}, V::Uint16,
         [](IOcaRoot& o) {
             OcaPositionNumber v{}, lo{}, hi{};
             dynamic_cast<IOcaSwitch&>(o).GetPosition(v, lo, hi);
             return PropertyValue(v);
         }},
        {"Dev.Channels.1.Attenuation", 0, {2, 2}, false, {2, 1}, V::Boolean,
         [](IOcaRoot& o) {
             bool v{};
             dynamic_cast<IOcaWorker&>(o).GetEnabled(v);
             return PropertyValue(v);
         }},
        {"Dev.Channels.1.Mute", 0, {2, 9}, std::string("Mute B"), {2, 8}, V::String,
         [](IOcaRoot& o) {
             std::string v;
             dynamic_cast<IOcaWorker&>(o).GetLabel(v);
             return PropertyValue(v);
         }},
        {"", DeviceManagerONo, {3, 5}, std::string("FOH left"), {3, 4}, V::String,
         [](IOcaRoot& o) {
             std::string v;
             dynamic_cast<IOcaDeviceManager&>(o).GetDeviceName(v);
             return PropertyValue(v);
         }},
        {"", PowerManagerONo, {3, 2}, std::uint8_t{2}, {3, 1}, V::Uint8,
         [](IOcaRoot& o) {
             OcaPowerState v{};
             dynamic_cast<IOcaPowerManager&>(o).GetState(v);
             return PropertyValue(v);
         }},
    };
    auto& controller = connect(kP8);
    for (const Case& c : cases) {
        // The trace names the role and the method, as in Dev.Channels.1.Mute 2.9.
        SCOPED_TRACE(std::string(c.role) + " " + std::to_string(c.set.defLevel) + "." +
                     std::to_string(c.set.methodIndex));
        // A non-empty role is found by path; otherwise the manager is looked up by object number
        // on the device.
        auto target = *c.role ? object(kP8, c.role)
                              : device(kP8).GetOcaObject(OcaObjectIdentification(c.manager, {}, 0)).lock();
        ASSERT_TRUE(target);
        // A case whose value is already in place would pass without proving that the write did
        // anything.
        ASSERT_NE(c.inProcess(*target), c.value) << "the case must change something";
        Ocp1::Writer w;
        Ocp1::writeValue(w, c.value);
        // One parameter, the encoded value.
        ASSERT_EQ(controller.call(target->GetObjectNumber(), c.set, 1, w.take()).status, OK);
        EXPECT_EQ(c.inProcess(*target), c.value);
        // Getters of a value with a range answer the value first.
        const auto read = controller.call(target->GetObjectNumber(), c.get);
        ASSERT_EQ(read.status, OK);
        Ocp1::Reader r(read.parameters);
        // Reading the value back with the case's type checks the getter's encoding as well.
        EXPECT_EQ(Ocp1::readValue(r, c.type), c.value);
    }
}

TEST_F(SimFrontStatuses, RefusedCommandsGetTheStatusTheyCallFor)
{
    auto& controller = connect(kP8);
    const Ocp1::ONo gain = ono(kP8, "Dev.Channels.0.Attenuation");
    const Ocp1::ONo profile = ono(kP8, "Dev.Channels.0.ISVPL.Profile");
    const Ocp1::ONo block = ono(kP8, "Dev.Channels.0");
    // Five fields, matching the count of 5 below: an event on object 4095, which the device lacks,
    // the subscriber method, an empty blob, a byte 1 and another empty blob.
    Ocp1::Writer subscription;
    subscription.event({4095, Ocp1::kPropertyChangedEvent});
    subscription.method(kSubscriber);
    subscription.blob(Ocp1::Bytes{});
    subscription.u8(1);
    subscription.blob(Ocp1::Bytes{});

    struct Case {
        const char* what;
        Ocp1::ONo target;
        Ocp1::MethodID method;
        std::uint8_t count;
        Ocp1::Bytes parameters;
        Ocp1::Status expected;
    };
    // The cases before the comment are refused by the front itself: unknown objects, methods it
    // does not serve, and parameters that do not match in length or count. The cases after it are
    // refused by the objects.
    const std::vector<Case> cases{
        {"an object the device does not have", 4095, {1, 1}, 0, {}, Ocp1::StatusCode::BadONo},
        {"object number 0", 0, {1, 1}, 0, {}, Ocp1::StatusCode::BadONo},
        {"a method the class does not have", gain, {4, 99}, 0, {}, Ocp1::StatusCode::NotImplemented},
        {"another class's method", block, {4, 1}, 0, {}, Ocp1::StatusCode::NotImplemented},
        {"a method the front does not serve", profile, {4, 3}, 1, parameters(std::uint16_t{0}),
         Ocp1::StatusCode::NotImplemented},
        {"a truncated float", gain, {4, 2}, 1, {0xC1, 0x40}, Ocp1::StatusCode::BadFormat},
        {"bytes after the parameter", gain, {4, 2}, 1, parameters(-3.0f, std::uint8_t{0}), Ocp1::StatusCode::BadFormat},
        {"a parameter count other than the method's", gain, {4, 2}, 2, parameters(-3.0f), Ocp1::StatusCode::BadFormat},
        {"a parameter for a getter", gain, {4, 1}, 1, parameters(-3.0f), Ocp1::StatusCode::BadFormat},
        {"AddSubscription cut short", SubscriptionManagerONo, {3, 1}, 5,
         Ocp1::Bytes(subscription.bytes().begin(), subscription.bytes().end() - 1), Ocp1::StatusCode::BadFormat},
        // The object's own answers pass through.
        {"a gain above its maximum", gain, {4, 2}, 1, parameters(6.0f), Ocp1::StatusCode::ParameterOutOfRange},
        {"a position past the last", profile, {4, 2}, 1, parameters(std::uint16_t{7}),
         Ocp1::StatusCode::ParameterOutOfRange},
        {"locking an object that cannot be locked", gain, {1, 3}, 0, {}, Ocp1::StatusCode::NotImplemented},
        {"subscribing to an object the device does not have", SubscriptionManagerONo, {3, 1}, 5, subscription.bytes(),
         Ocp1::StatusCode::BadONo},
    };
    // Read before the refusals, to show afterwards that none of them changed the gain.
    float before{}, lo{}, hi{};
    auto gainObject = object<IOcaGain>(kP8, "Dev.Channels.0.Attenuation");
    ASSERT_EQ(gainObject->GetGain(before, lo, hi), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = controller.call(c.target, c.method, c.count, c.parameters);
        EXPECT_EQ(reply.status, c.expected);
        // A refusal carries no parameters.
        EXPECT_EQ(reply.parameterCount, 0);
        EXPECT_TRUE(reply.parameters.empty());
    }
    float after{};
    ASSERT_EQ(gainObject->GetGain(after, lo, hi), 0);
    EXPECT_EQ(after, before) << "a refused write changed the gain";
    // The connection survives every refusal.
    EXPECT_EQ(controller.call(gain, {4, 1}).status, OK);
}

TEST_F(SimFrontStatuses, ADisabledPositionGetsTheSwitchsOwnStatus)
{
    auto& controller = connect(kP8);
    auto calibration = object<IOcaSwitch>(kP8, "Dev.Channels.2.LoadPilot.Calibration");
    ASSERT_TRUE(calibration);
    bool enabled = true;
    // Position 3 of the calibration switch must be disabled before the rest of the test means
    // anything.
    ASSERT_EQ(calibration->GetPositionEnabled(3, enabled), 0);
    ASSERT_FALSE(enabled) << "the running stages are the amplifier's own";
    // Method 4.7 with position 3 answers false over the wire, as the in-process query did.
    EXPECT_EQ(results(controller.call(calibration->GetObjectNumber(), {4, 7}, 1, parameters(std::uint16_t{3})),
                      {V::Boolean}),
              std::vector<PropertyValue>{false});

    // The switch's own status for the refused position, which the wire call must pass through
    // unchanged.
    const auto ownStatus = calibration->SetPosition(3);
    ASSERT_NE(ownStatus, 0);
    EXPECT_EQ(controller.call(calibration->GetObjectNumber(), {4, 2}, 1, parameters(std::uint16_t{3})).status,
              ownStatus);
    OcaPositionNumber position{}, lo{}, hi{};
    ASSERT_EQ(calibration->GetPosition(position, lo, hi), 0);
    // The position is still 0 after both refused attempts.
    EXPECT_EQ(position, 0);
}

TEST_F(SimFrontCommands, ACommandWithoutResponseRequestRunsAndIsNotAnswered)
{
    const Ocp1::ONo gain = ono(kP8, "Dev.Channels.0.Attenuation");
    // A raw connection, so the test can send messages built by hand.
    RawConnection raw(port(kP8));
    // Handle 7 is sent without a response request, so no reply to it may come.
    const std::vector<Ocp1::Command> set{{7, gain, {4, 2}, 1, parameters(-7.0f)}};
    raw.send(Ocp1::encodeCommands(set));
    // Two commands in one message: answered in order.
    const std::vector<Ocp1::Command> gets{{8, gain, {4, 1}, 0, {}}, {9, DeviceManagerONo, {3, 3}, 0, {}}};
    raw.send(Ocp1::encodeCommandsRrq(gets));

    std::vector<Ocp1::Response> responses;
    // Replies may arrive in one message or in several; they are collected until two are in hand.
    while (responses.size() < 2) {
        const auto message = raw.next();
        ASSERT_TRUE(message) << "the front answered " << responses.size() << " of 2 commands";
        ASSERT_EQ(message->type, Ocp1::MessageType::Response);
        for (const auto& r : message->responses()) responses.push_back(r);
    }
    ASSERT_EQ(responses.size(), 2u);
    // Only handles 8 and 9 come back, in the order sent, and nothing answers 7.
    EXPECT_EQ(responses[0].handle, 8u);
    EXPECT_EQ(responses[1].handle, 9u);
    Ocp1::Reader r(responses[0].parameters);
    // -7.0 is the value handle 7 wrote, so the unanswered command ran, and ran before the read.
    EXPECT_EQ(r.f32(), -7.0f) << "the unanswered SetGain ran before the GetGain";
    Ocp1::Reader serial(responses[1].parameters);
    EXPECT_EQ(serial.string(), kP8);
}
