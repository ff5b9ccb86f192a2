// Property-changed subscriptions per connection: what a notification carries, that a write's
// notification comes before the write's reply, that changes made inside the simulator reach
// subscribers too, and that a device's listener follows it offline and back.

#include "SimFrontTestSupport.h"

using namespace SimFrontTest;
using namespace OCAModel;
using Ocp1::PropertyValue;
using Ocp1::StatusCode::OK;
using V = Ocp1::ValueType;

namespace {

class SimFrontEvents : public FrontFixture {};
class SimFrontOnline : public FrontFixture {};

// Two consecutive ports free on 127.0.0.1, below the range the system hands out on its own.
std::uint16_t freePortPair()
{
    // Probes at most 124 bases, 97 apart: base 20011 tries 20011 and 20012, and if either bind
    // fails the next try is 20108. It returns 0 when no pair is found, which the base-port test
    // rejects before using base_.
    for (std::uint16_t base = 20011; base < 32000; base += 97) {
        int fds[2] = {-1, -1};
        bool free = true;
        for (int i = 0; i < 2; ++i) {
            fds[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(base + i));
            // Both sockets are bound even after the first fails, and free stays false once any
            // bind fails. Both are closed before returning, which releases the ports for the front
            // to bind later.
            free = free && ::bind(fds[i], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        ::close(fds[0]);
        ::close(fds[1]);
        if (free) return base;
    }
    return 0;
}

class SimFrontBasePort : public FrontFixture {
protected:
    // FrontFixture::SetUp calls this before SimFront::start, so base_ is chosen before any device
    // listens.
    Ocp1SimFront::FrontOptions frontOptions() override
    {
        base_ = freePortPair();
        Ocp1SimFront::FrontOptions options;
        options.basePort = base_;
        options.onListening = [this](const Ocp1SimFront::DeviceEndpoint& endpoint) {
            // reported_ is filled by the front's callback and read by the test, so both sides take
            // mutex_.
            std::lock_guard lock(mutex_);
            reported_.push_back(endpoint);
        };
        return options;
    }

    std::uint16_t base_ = 0;
    std::mutex mutex_;
    std::vector<Ocp1SimFront::DeviceEndpoint> reported_;  // guarded by mutex_
};

// The value and change type of a notification, read as the catalogue types the property.
std::pair<PropertyValue, Ocp1::PropertyChangeType> valueOf(const Ocp1::PropertyChanged& changed, V type)
{
    // The lambda decides how the value is decoded, so the caller's type picks the catalogue
    // reading. The pair is the decoded value and the change type the notification carries.
    return Ocp1::readPropertyValue(changed, [&](Ocp1::Reader& r) { return Ocp1::readValue(r, type); });
}

}  // namespace

TEST_F(SimFrontEvents, AWritesNotificationComesBeforeItsReplyAndCarriesTheChange)
{
    struct Case {
        const char* role;
        Ocp1::MethodID set;
        PropertyValue value;
        Ocp1::PropertyID property;
        V type;
    };
    // Each case writes with a set method {level, index} and expects the property at the same
    // level, e.g. Attenuation's set {4, 2} changes {4, 1}. Profile appears twice, so its emitter
    // is subscribed again with a new context. The checks below then require exactly one
    // notification for that write, carrying the newer context.
    const std::vector<Case> cases{
        {"Dev.Channels.0.Attenuation", {4, 2}, -12.5f, {4, 1}, V::Float32},
        {"Dev.Channels.0.Mute", {5, 2}, true, {5, 1}, V::Boolean},
        {"Dev.Channels.0.Label", {5, 2}, std::string("Kick"), {5, 1}, V::String},
        {"Dev.PSU.BEL.DesiredType", {4, 2}, std::uint16_t{3}, {4, 1}, V::Uint16},
        {"Dev.Channels.0.ISVPL.Profile", {2, 9}, std::string("Limiter A"), {2, 3}, V::String},
        {"Dev.Channels.0.ISVPL.Profile", {2, 2}, false, {2, 1}, V::Boolean},
    };
    auto& controller = connect(kP8);
    // The running count of notifications across all cases; each write must add exactly one.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + std::to_string(c.property.defLevel) + "." +
                     std::to_string(c.property.propertyIndex));
        const Ocp1::ONo emitter = ono(kP8, c.role);
        // The second byte is the number of notifications so far, so each subscription's context
        // differs. The cast is safe here because seen stays below six.
        const Ocp1::Bytes context{0x0C, static_cast<std::uint8_t>(seen)};
        ASSERT_EQ(controller.subscribe(emitter, context), OK);

        Ocp1::Writer w;
        Ocp1::writeValue(w, c.value);
        // The count is sampled inside the reply callback. notificationsBefore == seen + 1
        // therefore shows the notification had already arrived when the reply did.
        const auto [reply, notificationsBefore] = controller.callCountingNotifications(emitter, c.set, 1, w.take());
        ASSERT_EQ(reply.status, OK);
        EXPECT_EQ(notificationsBefore, seen + 1) << "the reply came before the write's notification";

        // Waits for at least seen + 1 notifications, so a missing one shows as a short vector
        // after kPatience.
        const auto notifications = controller.notifications(seen + 1);
        ASSERT_EQ(notifications.size(), seen + 1);
        const auto& notification = notifications.back();
        EXPECT_EQ(notification.targetONo, kSubscriber.ono);
        EXPECT_EQ(notification.methodID, kSubscriber.methodID);
        const auto changed = Ocp1::decodePropertyChanged(notification);
        EXPECT_EQ(changed.context, context);
        EXPECT_EQ(changed.event, (Ocp1::Event{emitter, Ocp1::kPropertyChangedEvent}));
        EXPECT_EQ(changed.propertyID, c.property);
        const auto [value, changeType] = valueOf(changed, c.type);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(changeType, Ocp1::PropertyChangeType::CurrentChanged);
        // Taking the real size means a stray extra notification breaks the next case's count.
        seen = notifications.size();
    }
}

TEST_F(SimFrontEvents, ChangesMadeInsideTheSimulatorReachSubscribers)
{
    auto& controller = connect(kP8);
    auto gain = object<IOcaGain>(kP8, "Dev.Channels.3.Attenuation");
    const Ocp1::ONo status = ono(kP8, "Dev.Status.Status");
    const Ocp1::ONo channels = ono(kP8, "Dev.Channels");
    ASSERT_TRUE(gain);
    // Four emitters: the gain object, the status sensor, the firmware manager and the channels
    // block.
    for (Ocp1::ONo emitter : {gain->GetObjectNumber(), status, FirmwareManagerONo, channels}) {
        ASSERT_EQ(controller.subscribe(emitter), OK);
    }

    // A write through the simulator's own object model.
    ASSERT_EQ(gain->SetGain(-20.0f), 0);
    const auto gainChanged = controller.propertyChanged(gain->GetObjectNumber(), {4, 1});
    ASSERT_TRUE(gainChanged);
    EXPECT_EQ(valueOf(*gainChanged, V::Float32).first, PropertyValue(-20.0f));

    // The simulated world changed through the settings: a sensor's text, the firmware (whose event
    // carries no value: the front reads the list), one channel more (the event names the block added
    // to "Dev.Channels"; the front sends the member list, with the item-added change type).
    const nlohmann::json firmware = nlohmann::json::array(
        {{{"component", 6}, {"major", 5}, {"minor", 3}, {"build", 1}},
         {{"component", 10}, {"major", 5}, {"minor", 3}, {"build", 0}}});
    // fleet puts these keys on the KA-P8 only; the Lite keeps its defaults.
    restoreSettings(
        fleet({{"values", {{"Dev.Status.Status", "Fault: fan"}}}, {"firmware", firmware}, {"channels", 9}}));

    const auto statusChanged = controller.propertyChanged(status, {5, 1});
    ASSERT_TRUE(statusChanged);
    EXPECT_EQ(valueOf(*statusChanged, V::String).first, PropertyValue(std::string("Fault: fan")));

    const auto firmwareChanged = controller.propertyChanged(FirmwareManagerONo, {3, 1});
    ASSERT_TRUE(firmwareChanged);
    // Each settings entry {component 6, major 5, minor 3, build 1} is expected as the Version {5,
    // 3, 1, 6}.
    EXPECT_EQ(valueOf(*firmwareChanged, V::VersionList).first,
              PropertyValue(std::vector<Ocp1::Version>{{5, 3, 1, 6}, {5, 3, 0, 10}}));

    const auto membersChanged = controller.propertyChanged(channels, {3, 2});
    ASSERT_TRUE(membersChanged);
    const auto [members, changeType] = valueOf(*membersChanged, V::ObjectIdentificationList);
    EXPECT_EQ(changeType, Ocp1::PropertyChangeType::ItemAdded);
    std::vector<OcaObjectIdentification> inProcess;
    ASSERT_EQ(object<IOcaBlock>(kP8, "Dev.Channels")->GetMembers(inProcess), 0);
    // The front's list must match the block as the simulator holds it in size and in its last
    // member, the added channel.
    ASSERT_EQ(std::get<std::vector<Ocp1::ObjectIdentification>>(members).size(), inProcess.size());
    EXPECT_EQ(std::get<std::vector<Ocp1::ObjectIdentification>>(members).back().ono, inProcess.back().ONo);
    EXPECT_EQ(inProcess.size(), 10u) << "the RPM block and nine channels";
}

TEST_F(SimFrontEvents, ASweepsDataIsReadForItsNotification)
{
    auto& controller = connect(kP8);
    const Ocp1::ONo measurement = ono(kP8, "Dev.Channels.1.ImpedanceSweep.Measurement");
    auto data = object<IOcaVeskImpedanceSweepDataSensor>(kP8, "Dev.Channels.1.ImpedanceSweep.Data");
    ASSERT_TRUE(data);
    ASSERT_EQ(controller.subscribe(data->GetObjectNumber()), OK);
    // The sweep runs in the simulator; property {7, 1} of the data sensor is notified only when it
    // completes, so the wait below can take up to kPatience.
    ASSERT_EQ(controller.call(measurement, {4, 2}, 1, parameters(std::uint16_t{1})).status, OK);

    const auto changed = controller.propertyChanged(data->GetObjectNumber(), {7, 1});
    ASSERT_TRUE(changed) << "the sweep never finished";
    Ocp1::ImpedanceSweep expected;
    // Read after the notification arrived, so the expected reading is the finished sweep the front
    // had to send.
    ASSERT_EQ(data->GetReading(expected.resistances, expected.phases, expected.frequencies), 0);
    ASSERT_FALSE(expected.resistances.empty());
    EXPECT_EQ(valueOf(*changed, V::ImpedanceSweep).first, PropertyValue(expected));
}

TEST_F(SimFrontEvents, SubscriptionsBelongToTheirConnectionAndEndWhenRemoved)
{
    auto& both = connect(kP8);
    auto& other = connect(kP8);
    const Ocp1::ONo mute = ono(kP8, "Dev.Channels.0.Mute");
    const Ocp1::ONo gain = ono(kP8, "Dev.Channels.0.Attenuation");
    // A second subscriber method on its own ONo, so both subscriptions on the mute count
    // separately.
    const Ocp1::Method second{0x5000, {1, 1}};
    ASSERT_EQ(both.subscribe(mute, {1}), OK);
    ASSERT_EQ(both.subscribe(mute, {2}, second), OK);

    // One notification per subscriber method, on the subscribing connection only.
    ASSERT_EQ(other.call(mute, {5, 2}, 1, parameters(true)).status, OK);
    auto received = both.notifications(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(Ocp1::decodePropertyChanged(received[0]).context, Ocp1::Bytes{1});
    EXPECT_EQ(received[1].targetONo, second.ono);
    EXPECT_EQ(Ocp1::decodePropertyChanged(received[1]).context, Ocp1::Bytes{2});

    // Removing one subscriber leaves the other. Events are delivered in order, so once the gain's
    // notification has come, any for the mute before it has come too.
    ASSERT_EQ(both.unsubscribe(mute), OK);
    ASSERT_EQ(both.subscribe(gain), OK);
    ASSERT_EQ(other.call(mute, {5, 2}, 1, parameters(false)).status, OK);
    ASSERT_EQ(other.call(gain, {4, 2}, 1, parameters(-1.0f)).status, OK);
    ASSERT_TRUE(both.propertyChanged(gain, {4, 1}));
    received = both.notifications(4);
    ASSERT_EQ(received.size(), 4u);
    // The third notification is the mute's false, delivered only to the remaining second
    // subscriber.
    EXPECT_EQ(received[2].targetONo, second.ono);

    ASSERT_EQ(both.unsubscribe(mute, second), OK);
    ASSERT_EQ(other.call(mute, {5, 2}, 1, parameters(true)).status, OK);
    ASSERT_EQ(other.call(gain, {4, 2}, 1, parameters(-2.0f)).status, OK);
    // With both mute subscriptions gone, the mute write adds nothing, so the fifth must be the
    // gain's.
    received = both.notifications(5);
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(Ocp1::decodePropertyChanged(received[4]).event.emitterONo, gain);
    // A count of 0 returns at once with whatever has arrived.
    EXPECT_TRUE(other.notifications(0).empty());
}

TEST_F(SimFrontOnline, OfflineClosesTheListenerAndBackOnlineEventsFlowOnANewConnection)
{
    // Taken before going offline, to check the device comes back on the same port.
    const std::uint16_t before = port(kP8);
    auto& subscribed = connect(kP8);
    auto& lite = connect(kLite);
    const Ocp1::ONo mute = ono(kP8, "Dev.Channels.0.Mute");
    ASSERT_EQ(subscribed.subscribe(mute), OK);

    // The first argument of fleet is the KA-P8's, so only it goes offline.
    restoreSettings(fleet({{"online", false}}));
    EXPECT_EQ(subscribed.waitUntilClosed(), Ocp1::CloseReason::ConnectionLost);
    // portOf has no value while the device is not listening.
    ASSERT_TRUE(eventually([&] { return !front_->portOf(kP8); }));
    Controller refused(io_);
    // connect returns an error_code, which is true when the connection failed.
    EXPECT_TRUE(refused.connect(before)) << "the listener of an offline device still accepts";
    ASSERT_EQ(front_->endpoints().size(), 1u);
    EXPECT_EQ(front_->endpoints()[0].descriptor, kLite);
    EXPECT_EQ(lite.call(DeviceManagerONo, {3, 3}).status, OK) << "the other device is not affected";

    restoreSettings(fleet({{"online", true}}));
    ASSERT_TRUE(eventually([&] { return front_->portOf(kP8).has_value(); }));
    EXPECT_EQ(port(kP8), before) << "back on the port it had";
    // A new controller is needed because the earlier session was closed when the device went
    // offline.
    auto& again = connect(kP8);
    ASSERT_EQ(again.subscribe(mute), OK);
    const auto [reply, notificationsBefore] = again.callCountingNotifications(mute, {5, 2}, 1, parameters(true));
    ASSERT_EQ(reply.status, OK);
    // The fresh controller has only this subscription, so exactly one notification precedes the
    // reply.
    EXPECT_EQ(notificationsBefore, 1u);
    // The front serves the amplifier's new instance: the write is the simulator's.
    bool muted = false;
    ASSERT_EQ(object<IOcaBooleanActuator>(kP8, "Dev.Channels.0.Mute")->GetSetting(muted), 0);
    EXPECT_TRUE(muted);
}

TEST_F(SimFrontBasePort, DevicesListenOnTheBasePortPlusTheirIndexAndAreReportedOnce)
{
    // 0 means freePortPair found no two free ports.
    ASSERT_NE(base_, 0) << "no two free ports";
    // The port is the base plus the device's place in the fleet: KA-P8 at base_, the Lite at base_
    // + 1.
    const std::vector<Ocp1SimFront::DeviceEndpoint> expected{
        {kP8, kP8, "KA-P8", base_}, {kLite, kLite, "KA-X4 Lite", static_cast<std::uint16_t>(base_ + 1)}};
    EXPECT_EQ(front_->endpoints(), expected);
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(reported_, expected);
    }
    EXPECT_EQ(Ocp1SimFront::manifestLine(expected[1]),
              R"({"serial":"LITE-0002","model":"KA-X4 Lite","port":)" + std::to_string(base_ + 1) +
                  R"(,"descriptor":"LITE-0002"})");

    // Back on the same port after going offline: not reported again.
    restoreSettings(fleet({{"online", false}}));
    ASSERT_TRUE(eventually([&] { return !front_->portOf(kP8); }));
    // fleet() with no overrides is the same settings SetUp started the front with.
    restoreSettings(fleet());
    ASSERT_TRUE(eventually([&] { return front_->portOf(kP8) == base_; }));
    // The lock is held to the end of the test, which is when reported_ is compared.
    std::lock_guard lock(mutex_);
    EXPECT_EQ(reported_, expected);
}
