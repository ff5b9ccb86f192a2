// KeepAlives: the controller's sets the heartbeat, the front answers and keeps an idle connection
// alive, and drops a controller that has gone silent. Heartbeats are long enough that a loaded
// machine's pauses do not decide the outcome; the waits end as soon as the outcome is there.

#include "SimFrontTestSupport.h"

using namespace SimFrontTest;

namespace {

class SimFrontKeepAlive : public FrontFixture {};

}  // namespace

TEST_F(SimFrontKeepAlive, ASilentControllerIsDroppedAfterThreeHeartbeats)
{
    RawConnection raw(port(kP8));
    // Quiet before its first KeepAlive: no heartbeat yet, nothing to supervise.
    EXPECT_FALSE(raw.next(300ms)) << "the front spoke first";

    const auto keepAlive = Ocp1::KeepAlive::milliseconds(1000);
    const auto started = std::chrono::steady_clock::now();
    raw.send(Ocp1::encodeKeepAlive(keepAlive));
    const auto answer = raw.next();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->type, Ocp1::MessageType::KeepAlive);
    EXPECT_EQ(answer->keepAlive(), keepAlive) << "answered in the controller's unit";

    // Then nothing from the controller: KeepAlives while the front idles, and the end.
    ASSERT_TRUE(raw.closedByFront(kPatience)) << "the front kept a silent controller";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3 * keepAlive.interval());
    const auto idle = raw.drained();
    EXPECT_FALSE(idle.empty()) << "no KeepAlive while idle";
    for (const auto& message : idle) EXPECT_EQ(message.type, Ocp1::MessageType::KeepAlive);
}

TEST_F(SimFrontKeepAlive, AnIdleSessionStaysConnected)
{
    Ocp1::SessionOptions options;
    options.heartbeat = 1s;
    auto& controller = connect(kLite, options);
    // The session drops a device it has heard nothing from for three heartbeats; the front's
    // KeepAlives are all it hears here.
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(controller.call(OCAModel::DeviceManagerONo, {3, 3}).status, Ocp1::StatusCode::OK);
}
