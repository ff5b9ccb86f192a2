/*
 * Drives a Session against a ScriptedPeer on loopback, with the session's io_context running on a
 * thread of its own so that test threads can block on futures while the session works. Each test
 * connects or fails to, makes calls whose promises are fulfilled by the session's reply callbacks,
 * reads the commands the peer decoded, and scripts replies, keep-alives or faults. It then checks
 * which Reply each call gets and which CloseReason reaches onClosed. The fixture's callbacks
 * record closes and notifications under one mutex and wake one condition variable, so tests wait
 * on that instead of sleeping. Teardown closes every session it created and expects the io context
 * then to run out of work.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "Ocp1ScriptedPeer.h"
#include "Ocp1Session.h"
#include "Ocp1TestSupport.h"
#include "Ocp1Writer.h"

using namespace Ocp1;
using namespace Ocp1Test;
using namespace std::chrono_literals;

namespace {

// The session sends these pairs as given; tests compare them with what the peer decoded, and the
// replies are scripted by the test, not chosen by the method.
constexpr MethodID kGetGain{4, 1};
constexpr MethodID kSetGain{4, 2};

// Far enough ahead that only the tests passing their own short deadline ever see a Timeout.
Session::Clock::time_point farDeadline()
{
    return Session::Clock::now() + kPatience;
}

// Builds parameter bytes that tell calls apart: the tag written by Writer::u32, then 0xA5 padding
// up to size.
Bytes tagged(std::uint32_t tag, std::size_t size = 4)
{
    Writer w;
    w.u32(tag);
    Bytes bytes = w.take();
    // A size below 4 is raised to 4 so the tag is never cut off; tagged(7, 6) is the tag followed
    // by two 0xA5 bytes, and tagged(7) is the tag alone.
    bytes.resize(std::max<std::size_t>(size, 4), 0xA5);
    return bytes;
}

// The reply a well-behaved device gives: OK, echoing the command's parameters.
Response echo(const Command& command)
{
    // The handle is kept so the session can match the reply to its call; with count and bytes
    // copied, the caller's Reply equals Reply{OK, 1, its own parameters}.
    return {command.handle, StatusCode::OK, command.parameterCount, command.parameters};
}

// The session on an io thread of its own, the scripted device, and what the session's callbacks saw.
class Ocp1SessionTest : public ::testing::Test {
protected:
    // io_.run() returns only once the work guard is reset and no operation is left; ioDone_
    // records that moment so TearDown can wait with a time limit instead of joining blindly.
    void SetUp() override
    {
        ioThread_ = std::thread([this] {
            io_.run();
            ioDone_.set_value();
        });
    }

    void TearDown() override
    {
        for (auto& session : sessions_) session->close();
        // Both steps are needed: while the guard lives, run() keeps going even when no session has
        // anything left to do.
        work_.reset();
        // Closing ends every operation of a session, so the io context runs out of work.
        if (ioDone_.get_future().wait_for(kPatience) != std::future_status::ready) {
            ADD_FAILURE() << "the io context still had work after every session was closed";
            // Forces run() to return so the join below cannot hang, abandoning whatever was still
            // queued.
            io_.stop();
        }
        ioThread_.join();
    }

    // Every session is kept in sessions_ so TearDown can close it. Its callbacks lock mutex_
    // because they may run on the io thread while the test reads closed_ and notifications_ from
    // its own thread.
    std::shared_ptr<Session> create(SessionOptions options = {})
    {
        SessionCallbacks callbacks;
        callbacks.onClosed = [this](CloseReason reason, const std::string& detail) {
            std::lock_guard lock(mutex_);
            closed_.emplace_back(reason, detail);
            // Wakes awaitClosed and any test waiting for notifications.
            changed_.notify_all();
        };
        callbacks.onNotification = [this](const Message& message) {
            std::lock_guard lock(mutex_);
            notifications_.push_back(message);
            changed_.notify_all();
        };
        sessions_.push_back(Session::create(io_, options, std::move(callbacks)));
        return sessions_.back();
    }

    // The promise sits in a shared_ptr so the completion callback keeps it alive however long the
    // connect takes, and the test gets a future to wait on.
    std::future<std::error_code> connect(Session& session, std::uint16_t port, std::chrono::milliseconds timeout)
    {
        auto done = std::make_shared<std::promise<std::error_code>>();
        session.connect("127.0.0.1", port, timeout, [done](std::error_code error) { done->set_value(error); });
        return done->get_future();
    }

    // A session connected to the peer, whose first message, the KeepAlive announcing the heartbeat,
    // the peer has read.
    std::shared_ptr<Session> connected(SessionOptions options = {})
    {
        auto session = create(options);
        auto done = connect(*session, peer_.port(), kPatience);
        // The checks here are EXPECT rather than ASSERT, because gtest's ASSERT macros only work
        // in functions returning void; a failure lets the test run on and fail at its own checks.
        EXPECT_TRUE(peer_.accept());
        EXPECT_EQ(done.wait_for(kPatience), std::future_status::ready);
        // An empty error_code means the connect succeeded.
        EXPECT_FALSE(done.get());
        const auto first = peer_.next();
        EXPECT_TRUE(first && first->type == MessageType::KeepAlive);
        // keepAlive() is read only from a real KeepAlive; otherwise firstKeepAlive_ keeps its
        // default value and the test's own comparison fails.
        if (first && first->type == MessageType::KeepAlive) firstKeepAlive_ = first->keepAlive();
        return session;
    }

    // Turns the callback API into a future, always with a parameter count of 1; the callback owns
    // the shared promise until the session completes it.
    static std::future<Reply> call(Session& session, ONo target, MethodID method, Bytes parameters,
                                   Session::Clock::time_point deadline = farDeadline())
    {
        auto reply = std::make_shared<std::promise<Reply>>();
        session.call(target, method, 1, std::move(parameters), deadline,
                     [reply](Reply r) { reply->set_value(std::move(r)); });
        return reply->get_future();
    }

    // Waits at most kPatience. On timeout it records a failure and returns a failed Reply, so the
    // comparison that follows still runs instead of blocking forever in get().
    static Reply await(std::future<Reply>& reply)
    {
        if (reply.wait_for(kPatience) != std::future_status::ready) {
            ADD_FAILURE() << "no reply";
            return Reply::failed(0xFF);
        }
        return reply.get();
    }

    // Waits until the session reported its end, and returns how.
    std::optional<std::pair<CloseReason, std::string>> awaitClosed()
    {
        std::unique_lock lock(mutex_);
        // Only the first recorded close is returned; a test that closes several sessions clears
        // closed_ between them.
        if (!changed_.wait_for(lock, kPatience, [this] { return !closed_.empty(); })) return std::nullopt;
        return closed_.front();
    }

    bool isClosed()
    {
        std::lock_guard lock(mutex_);
        return !closed_.empty();
    }

    boost::asio::io_context io_;
    // Keeps io_.run() from returning while no session has work, for example between SetUp and the
    // first connect; TearDown resets it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread ioThread_;
    // Fulfilled by the io thread just after run() returns.
    std::promise<void> ioDone_;
    ScriptedPeer peer_;
    std::vector<std::shared_ptr<Session>> sessions_;
    // Set by connected() from the heartbeat the session announced.
    KeepAlive firstKeepAlive_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<CloseReason, std::string>> closed_;  // guarded by mutex_
    std::vector<Message> notifications_;                       // guarded by mutex_
};

// With default options the first KeepAlive announces two seconds. An OK reply with three floats
// and a failed BadONo reply must both reach the caller byte for byte.
TEST_F(Ocp1SessionTest, ACallGetsTheDevicesReplyWhateverItsStatus)
{
    auto session = connected();
    EXPECT_EQ(firstKeepAlive_, KeepAlive::seconds(2));

    Writer floats;
    floats.f32(-6);
    floats.f32(-80);
    floats.f32(0);
    const std::vector<Reply> replies{{StatusCode::OK, 3, floats.take()}, Reply::failed(StatusCode::BadONo)};
    for (const Reply& scripted : replies) {
        SCOPED_TRACE(int(scripted.status));
        auto reply = call(*session, 4200, kGetGain, tagged(7));
        // The size is asserted first so commands[0] is never read from an empty vector.
        const auto commands = peer_.commands(1);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].targetONo, 4200u);
        EXPECT_EQ(commands[0].methodID, kGetGain);
        EXPECT_EQ(commands[0].parameterCount, 1);
        EXPECT_EQ(commands[0].parameters, tagged(7));
        // The reply reuses the handle the session chose; the test never picks handles for real
        // calls.
        peer_.reply({{commands[0].handle, scripted.status, scripted.parameterCount, scripted.parameters}});
        EXPECT_EQ(await(reply), scripted);
    }
    // Bytes(kMaxMessageSize) alone fills the whole message limit, so with the header and PDU
    // fields the command cannot be encoded; call() throws at once instead of failing through the
    // callback.
    EXPECT_THROW(session->call(4200, kSetGain, 1, Bytes(kMaxMessageSize), farDeadline(), [](Reply) {}),
                 EncodeError);
}

TEST_F(Ocp1SessionTest, RepliesCompleteTheirOwnCallsHoweverTheyArrive)
{
    // Three deliveries: one message per response in reverse order; all responses in one message,
    // rotated; and each response as its own message written one byte at a time, so frames must be
    // put back together across reads.
    const std::vector<std::pair<const char*, std::function<void(ScriptedPeer&, std::vector<Response>)>>> deliveries{
        {"one message each, last call first",
         [](ScriptedPeer& peer, std::vector<Response> responses) {
             std::reverse(responses.begin(), responses.end());
             for (const Response& r : responses) peer.reply({r});
         }},
        {"all in one message, out of order",
         [](ScriptedPeer& peer, std::vector<Response> responses) {
             // Rotating by one turns the responses for calls 0, 1, 2 into 1, 2, 0.
             std::rotate(responses.begin(), responses.begin() + 1, responses.end());
             peer.reply(responses);
         }},
        {"each split over one-byte writes",
         [](ScriptedPeer& peer, std::vector<Response> responses) {
             std::reverse(responses.begin(), responses.end());
             for (const Response& r : responses) peer.sendByteByByte(encodeResponses(std::span(&r, 1)));
         }},
    };
    auto session = connected();
    // Tags keep rising across deliveries, so a reply left over from an earlier round could never
    // match a later call's parameters.
    std::uint32_t tag = 0;
    for (const auto& [name, deliver] : deliveries) {
        SCOPED_TRACE(name);
        std::vector<std::future<Reply>> replies;
        std::vector<Bytes> parameters;
        for (int i = 0; i < 3; ++i) {
            // Sizes 4, 5 and 6 make the three parameter blocks differ in length as well as in tag.
            parameters.push_back(tagged(++tag, 4 + i));
            replies.push_back(call(*session, 4200 + i, kSetGain, parameters.back()));
        }
        const auto commands = peer_.commands(3);
        ASSERT_EQ(commands.size(), 3u);
        std::vector<Response> responses;
        for (const Command& c : commands) responses.push_back(echo(c));
        deliver(peer_, responses);
        // Each future is checked against its own parameters, so replies must be matched by handle,
        // not by the order they arrive in.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(await(replies[i]), (Reply{StatusCode::OK, 1, parameters[i]}));
    }
    EXPECT_FALSE(isClosed());
}

// The first call's 200 ms deadline passes while the peer holds its command unanswered, so the
// caller already has Timeout before the real reply comes.
TEST_F(Ocp1SessionTest, ALateReplyIsDroppedAndTheConnectionStaysUp)
{
    auto session = connected();
    auto late = call(*session, 4200, kGetGain, tagged(1), Session::Clock::now() + 200ms);
    const auto first = peer_.commands(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(await(late), Reply::failed(StatusCode::Timeout));

    // The late reply, and one to a handle never used, ahead of the next call.
    peer_.reply({{first[0].handle, StatusCode::OK, 1, tagged(99)}, {0xDEADBEEF, StatusCode::OK, 0, {}}});
    auto next = call(*session, 4201, kGetGain, tagged(2));
    const auto second = peer_.commands(1);
    ASSERT_EQ(second.size(), 1u);
    // A fresh handle is needed: had the timed-out handle been reused, the late reply carrying
    // tagged(99) would complete this call.
    EXPECT_NE(second[0].handle, first[0].handle);
    peer_.reply({echo(second[0])});
    EXPECT_EQ(await(next), (Reply{StatusCode::OK, 1, tagged(2)}));
    EXPECT_FALSE(isClosed());
}

// Twelve calls are made at once with maxInFlight 4; the peer must see exactly four commands and
// nothing more during 300 ms of quiet.
TEST_F(Ocp1SessionTest, NoMoreThanMaxInFlightCommandsReachTheDevice)
{
    SessionOptions options;
    options.maxInFlight = 4;
    auto session = connected(options);
    constexpr std::uint32_t kCalls = 12;
    std::vector<std::future<Reply>> replies;
    for (std::uint32_t i = 0; i < kCalls; ++i) replies.push_back(call(*session, 4200, kSetGain, tagged(i)));

    std::vector<Command> outstanding = peer_.commands(4);
    ASSERT_EQ(outstanding.size(), 4u);
    // Counts commands that reached the peer, which is also the tag the next new command must
    // carry.
    std::uint32_t arrived = 4;
    EXPECT_TRUE(peer_.commandsUntilQuiet(300ms).empty()) << "a fifth command before any reply";
    std::mt19937 random(7);
    while (!outstanding.empty()) {
        // Answer one or two at random; exactly as many new commands may follow, in call order.
        const std::size_t answer = std::min<std::size_t>(outstanding.size(), 1 + random() % 2);
        std::shuffle(outstanding.begin(), outstanding.end(), random);
        std::vector<Response> responses;
        for (std::size_t i = 0; i < answer; ++i) responses.push_back(echo(outstanding[i]));
        outstanding.erase(outstanding.begin(), outstanding.begin() + static_cast<std::ptrdiff_t>(answer));
        peer_.reply(responses);

        // No more than the calls not yet sent can follow; with arrived at 11 and two answered,
        // only one command is still left to come.
        const std::size_t expected = std::min<std::size_t>(answer, kCalls - arrived);
        auto more = peer_.commands(expected);
        ASSERT_EQ(more.size(), expected);
        // Checking tags against arrived shows the queued calls go out in the order they were made.
        for (const Command& c : more) EXPECT_EQ(c.parameters, tagged(arrived++));
        // Once nothing more is expected the quiet window is 0 ms, which skips a needless wait on
        // the last rounds.
        const auto extra = peer_.commandsUntilQuiet(expected == 0 ? 0ms : 100ms);
        EXPECT_TRUE(extra.empty()) << extra.size() << " commands beyond the limit";
        outstanding.insert(outstanding.end(), more.begin(), more.end());
        // The limit must hold after every round, not only at the start.
        EXPECT_LE(outstanding.size(), options.maxInFlight);
    }
    for (std::uint32_t i = 0; i < kCalls; ++i) EXPECT_EQ(await(replies[i]), (Reply{StatusCode::OK, 1, tagged(i)}));
}

// One slot and a queue of two hold three calls; a fourth must be refused with BufferOverflow at
// once, before the peer has answered anything.
TEST_F(Ocp1SessionTest, AFullQueueRefusesACallAtOnce)
{
    SessionOptions options;
    options.maxInFlight = 1;
    options.maxQueued = 2;
    auto session = connected(options);
    std::vector<std::future<Reply>> accepted;
    for (std::uint32_t i = 0; i < 3; ++i) accepted.push_back(call(*session, 4200, kSetGain, tagged(i)));
    const auto first = peer_.commands(1);  // one in flight, two waiting for its slot
    ASSERT_EQ(first.size(), 1u);
    auto refused = call(*session, 4200, kSetGain, tagged(3));
    EXPECT_EQ(await(refused), Reply::failed(StatusCode::BufferOverflow));

    peer_.reply({echo(first[0])});
    // Each reply frees the only slot, letting exactly one queued command out; i only counts the
    // two queued calls.
    for (std::uint32_t i = 1; i < 3; ++i) {
        const auto next = peer_.commands(1);
        ASSERT_EQ(next.size(), 1u);
        peer_.reply({echo(next[0])});
    }
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(await(accepted[i]), (Reply{StatusCode::OK, 1, tagged(i)}));
}

// The second call waits behind the first for the only slot, and its 200 ms deadline expires while
// it is still queued.
TEST_F(Ocp1SessionTest, ACallStillWaitingForASlotTimesOutAndIsNeverSent)
{
    SessionOptions options;
    options.maxInFlight = 1;
    auto session = connected(options);
    auto first = call(*session, 4200, kSetGain, tagged(1));
    auto expiring = call(*session, 4200, kSetGain, tagged(2), Session::Clock::now() + 200ms);
    auto third = call(*session, 4200, kSetGain, tagged(3));
    const auto inFlight = peer_.commands(1);
    ASSERT_EQ(inFlight.size(), 1u);
    // Awaited before the first call is answered, so the deadline passes while the call is still in
    // the queue.
    EXPECT_EQ(await(expiring), Reply::failed(StatusCode::Timeout));

    peer_.reply({echo(inFlight[0])});
    const auto next = peer_.commands(1);
    ASSERT_EQ(next.size(), 1u);
    // The next command is the third call's, so the expired call was dropped from the queue rather
    // than sent late.
    EXPECT_EQ(next[0].parameters, tagged(3));
    peer_.reply({echo(next[0])});
    EXPECT_EQ(await(first).parameters, tagged(1));
    EXPECT_EQ(await(third).parameters, tagged(3));
}

// All thirteen calls wait before the first write, so the session may pack several command PDUs
// into one CommandRrq message. Each message must stay within maxMessageBytes unless it holds a
// single PDU, at least one message must hold more than one, and commands must still reach the peer
// in call order.
TEST_F(Ocp1SessionTest, CommandsLeaveMergedWithinTheMessageLimit)
{
    SessionOptions options;
    options.maxMessageBytes = 100;
    auto session = connected(options);
    // A 10-byte command PDU is 27 bytes: three fit a 100-byte message with its 10-byte header.
    const std::vector<std::size_t> sizes{10, 10, 10, 10, 10, 150, 10, 40, 40, 10, 10, 10, 10};
    std::vector<std::future<Reply>> replies(sizes.size());
    // Made in one turn of the io loop, the calls are all waiting when the write starts.
    std::promise<void> made;
    boost::asio::post(io_, [&] {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            replies[i] = call(*session, 4200, kSetGain, tagged(static_cast<std::uint32_t>(i), sizes[i]));
        }
        made.set_value();
    });
    // replies is filled on the io thread; this wait makes the futures visible here before any of
    // them is read.
    made.get_future().wait();
    const auto commands = peer_.commands(sizes.size());
    ASSERT_EQ(commands.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(commands[i].parameters, tagged(static_cast<std::uint32_t>(i), sizes[i]));
    }
    bool merged = false;
    // Each entry of seen() is one message the peer received, with its type, byte count and PDU
    // count; only command messages are checked.
    for (const ScriptedPeer::Seen& seen : peer_.seen()) {
        if (seen.type != MessageType::CommandRrq) continue;
        merged = merged || seen.pdus > 1;
        EXPECT_TRUE(seen.bytes <= options.maxMessageBytes || seen.pdus == 1)
            << seen.pdus << " PDUs in " << seen.bytes << " bytes";
    }
    EXPECT_TRUE(merged);
    std::vector<Response> responses;
    for (const Command& c : commands) responses.push_back(echo(c));
    peer_.reply(responses);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(await(replies[i]).parameters, tagged(static_cast<std::uint32_t>(i), sizes[i]));
    }
}

// With a 250 ms heartbeat the session announces 250 ms. Each round the peer pings, then waits up
// to 50 ms for something from the session, which must send four KeepAlives carrying the same
// heartbeat and must not close while the peer keeps pinging.
TEST_F(Ocp1SessionTest, KeepAlivesGoOutWhileIdleAndTheDevicesKeepItUp)
{
    SessionOptions options;
    options.heartbeat = 250ms;
    auto session = connected(options);
    EXPECT_EQ(firstKeepAlive_, KeepAlive::milliseconds(250));

    // The device pings well within three heartbeats; the idle session sends its own KeepAlives.
    const Bytes ping = encodeKeepAlive(KeepAlive::milliseconds(50));
    std::size_t keepAlives = 0;
    const auto giveUp = Session::Clock::now() + kPatience;
    // The clock bound keeps the loop from spinning forever if the session sends nothing; the
    // EXPECT below then reports how many came.
    while (keepAlives < 4 && Session::Clock::now() < giveUp) {
        peer_.send(ping);
        if (auto message = peer_.next(50ms)) {
            EXPECT_EQ(message->type, MessageType::KeepAlive);
            if (message->type == MessageType::KeepAlive) {
                EXPECT_EQ(message->keepAlive(), firstKeepAlive_);
            }
            ++keepAlives;
        }
    }
    EXPECT_EQ(keepAlives, 4u);
    EXPECT_FALSE(isClosed());

    // A call after the idle stretch still works, so sending KeepAlives left the session usable.
    auto reply = call(*session, 4200, kGetGain, tagged(1));
    const auto commands = peer_.commands(1);
    ASSERT_EQ(commands.size(), 1u);
    peer_.reply({echo(commands[0])});
    EXPECT_EQ(await(reply).status, StatusCode::OK);
}

// With a 100 ms heartbeat and a peer that reads two commands but sends nothing back, the session
// must close with PeerSilent after at least 300 ms, fail both calls with DeviceError, and close
// the socket itself.
TEST_F(Ocp1SessionTest, ASilentDeviceIsDroppedAfterThreeHeartbeats)
{
    SessionOptions options;
    options.heartbeat = 100ms;
    const auto start = Session::Clock::now();
    auto session = connected(options);
    auto first = call(*session, 4200, kGetGain, tagged(1));
    auto second = call(*session, 4201, kGetGain, tagged(2));
    EXPECT_EQ(peer_.commands(2).size(), 2u);  // read, never answered

    const auto closed = awaitClosed();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->first, CloseReason::PeerSilent);
    EXPECT_GE(Session::Clock::now() - start, 3 * options.heartbeat);
    EXPECT_EQ(await(first), Reply::failed(StatusCode::DeviceError));
    EXPECT_EQ(await(second), Reply::failed(StatusCode::DeviceError));
    // After the close, a new call fails with DeviceError without being sent.
    auto after = call(*session, 4200, kGetGain, tagged(3));
    EXPECT_EQ(await(after), Reply::failed(StatusCode::DeviceError));
    EXPECT_TRUE(peer_.closedBySession());
}

// Each case uses its own peer and session; with one call pending, the peer either sends a good
// KeepAlive followed by bytes with a bad sync byte, or closes the connection. Either way the call
// fails with DeviceError and onClosed reports the case's reason and detail.
TEST_F(Ocp1SessionTest, ALostOrGarbledConnectionFailsPendingCalls)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedPeer&)> peerDoes;
        CloseReason reason;
        std::string detail;
    };
    const std::vector<Case> cases{
        {"a bad sync byte after a good message", [](ScriptedPeer& peer) {
             // The good KeepAlive first means the fault is found in the middle of the stream, not
             // only in a connection's first bytes.
             peer.send(concat({hex(Captured::KeepAlive), hex("3c 0001 0000000b 04 0001 | 0001")}));
         },
         CloseReason::FramingFault, std::string(describe(Fault::BadSync))},
        {"the device closes the connection", [](ScriptedPeer& peer) { peer.closeConnection(); },
         CloseReason::ConnectionLost, "the device closed the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer per case, since each case ends its connection; the session still goes into
        // sessions_ so TearDown closes it.
        ScriptedPeer peer;
        auto session = create();
        auto done = connect(*session, peer.port(), kPatience);
        ASSERT_TRUE(peer.accept());
        auto pending = call(*session, 4200, kGetGain, tagged(1));
        // Seeing the command shows the connection is up, which is why the connect future is never
        // waited on.
        ASSERT_EQ(peer.commands(1).size(), 1u);
        c.peerDoes(peer);

        EXPECT_EQ(await(pending), Reply::failed(StatusCode::DeviceError));
        const auto closed = awaitClosed();
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->first, c.reason);
        EXPECT_EQ(closed->second, c.detail);
        std::lock_guard lock(mutex_);
        // Cleared under the lock so the next case's awaitClosed does not return this case's close.
        closed_.clear();
    }
}

TEST_F(Ocp1SessionTest, NotificationsReachTheCallbackInOrder)
{
    auto session = connected();
    const Bytes notification2 = hex("3b 0001 00000016 05 0001 | 0000000d 00001069 0003 0002 01");
    // The two notifications are sent with a KeepAlive between them in one write; the callback must
    // get exactly the two, in order, each equal to decodeMessage of its own bytes.
    peer_.send(concat({hex(Captured::PropertyChanged), hex(Captured::KeepAlive), notification2}));

    std::unique_lock lock(mutex_);
    // Exact equality below, once at least two have come, also rules out the KeepAlive being passed
    // on as a notification.
    ASSERT_TRUE(changed_.wait_for(lock, kPatience, [this] { return notifications_.size() >= 2; }));
    EXPECT_EQ(notifications_, (std::vector<Message>{decodeMessage(hex(Captured::PropertyChanged)),
                                                    decodeMessage(notification2)}));
}

// With maxInFlight 1 one call is on the wire and one is queued. Closing fails both with
// ProcessingFailed rather than the DeviceError of a device-side failure, reports ClosedByUs, and
// fails later calls the same way, both async and blocking.
TEST_F(Ocp1SessionTest, CloseFailsPendingAndLaterCalls)
{
    SessionOptions options;
    options.maxInFlight = 1;
    auto session = connected(options);
    auto inFlight = call(*session, 4200, kGetGain, tagged(1));
    auto waiting = call(*session, 4201, kGetGain, tagged(2));
    ASSERT_EQ(peer_.commands(1).size(), 1u);
    session->close();

    EXPECT_EQ(await(inFlight), Reply::failed(StatusCode::ProcessingFailed));
    EXPECT_EQ(await(waiting), Reply::failed(StatusCode::ProcessingFailed));
    const auto closed = awaitClosed();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->first, CloseReason::ClosedByUs);
    auto after = call(*session, 4200, kGetGain, tagged(3));
    EXPECT_EQ(await(after), Reply::failed(StatusCode::ProcessingFailed));
    EXPECT_EQ(session->callAndWait(4200, kGetGain, 0, {}, farDeadline()),
              Reply::failed(StatusCode::ProcessingFailed));
    EXPECT_TRUE(peer_.closedBySession());
}

TEST_F(Ocp1SessionTest, ConnectFailuresAreReportedAndFailWaitingCalls)
{
    // A loopback listener closed at once leaves a port nobody listens on, so connecting there is
    // refused.
    std::uint16_t refusingPort = 0;
    ::close(listenOnLoopback(1, refusingPort));  // nobody listens there any more
    // A listener that accepts nothing, with its backlog taken by one connection: SYNs go unanswered.
    std::uint16_t fullPort = 0;
    const int full = listenOnLoopback(0, fullPort);
    const int occupant = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(fullPort);
    // Asserted because without the occupant's connection the second case would not time out.
    ASSERT_EQ(::connect(occupant, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        const char* name;
        std::string address;
        std::uint16_t port;
        std::errc error;
    };
    const std::vector<Case> cases{
        {"nobody listening", "127.0.0.1", refusingPort, std::errc::connection_refused},
        {"no answer in time", "127.0.0.1", fullPort, std::errc::timed_out},
        {"a name, not an address", "localhost", refusingPort, std::errc::invalid_argument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = create();
        auto waiting = call(*session, 4200, kGetGain, tagged(1));
        auto done = std::make_shared<std::promise<std::error_code>>();
        // 300 ms is short against kPatience, so the timed_out case finishes well inside the wait
        // below.
        session->connect(c.address, c.port, 300ms, [done](std::error_code error) { done->set_value(error); });
        auto result = done->get_future();
        ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
        EXPECT_EQ(result.get(), c.error);
        if (c.error != std::errc::invalid_argument) {
            // A call made before connecting waits for the connection and fails with DeviceError
            // when connecting fails.
            EXPECT_EQ(await(waiting), Reply::failed(StatusCode::DeviceError));
        }
    }
    ::close(occupant);
    ::close(full);

    auto closedFirst = create();
    closedFirst->close();
    // A session closed before it ever connected refuses the connect with operation_canceled.
    EXPECT_EQ(connect(*closedFirst, peer_.port(), kPatience).get(), std::errc::operation_canceled);
    auto session = connected();
    // A second connect on a connected session gets already_connected and leaves the first
    // connection open, as isClosed shows.
    EXPECT_EQ(connect(*session, peer_.port(), kPatience).get(), std::errc::already_connected);
    EXPECT_FALSE(isClosed());
}

TEST_F(Ocp1SessionTest, CallAndWaitRefusesTheIoThread)
{
    auto session = connected();
    std::promise<bool> refused;
    // callAndWait is run inside the io loop itself; the test expects BlockingCallOnIoThread rather
    // than a block.
    boost::asio::post(io_, [&] {
        try {
            session->callAndWait(4200, kGetGain, 0, {}, farDeadline());
            refused.set_value(false);
        } catch (const BlockingCallOnIoThread&) {
            refused.set_value(true);
        }
    });
    // No time limit: had callAndWait blocked instead of throwing, this get() would hang the test.
    EXPECT_TRUE(refused.get_future().get());
}

// Several threads call at once, some waiting on each reply, some with many calls outstanding, while
// the device answers in random order and random batches; every call gets its own reply.
TEST_F(Ocp1SessionTest, ConcurrentCallersAllGetTheirOwnReplies)
{
    // 4 threads of 200 calls each make 800 calls, the count the device thread answers before it
    // stops.
    constexpr std::uint32_t kThreads = 4;
    constexpr std::uint32_t kCallsPerThread = 200;
    auto session = connected();

    // Takes one command, waiting for it, then whatever arrives within 2 ms, shuffles them and
    // replies in batches, cutting a batch after each response with a one-in-three chance.
    std::thread device([this] {
        std::mt19937 random(11);
        std::uint32_t answered = 0;
        while (answered < kThreads * kCallsPerThread) {
            auto commands = peer_.commands(1);
            if (commands.empty()) {
                ADD_FAILURE() << "the callers stopped after " << answered << " answers";
                return;
            }
            const auto more = peer_.commandsUntilQuiet(2ms);
            commands.insert(commands.end(), more.begin(), more.end());
            std::shuffle(commands.begin(), commands.end(), random);
            std::vector<Response> batch;
            for (const Command& c : commands) {
                batch.push_back(echo(c));
                if (random() % 3 == 0) {
                    peer_.reply(batch);
                    batch.clear();
                }
            }
            if (!batch.empty()) peer_.reply(batch);
            answered += static_cast<std::uint32_t>(commands.size());
        }
    });

    std::atomic<std::uint32_t> wrong{0};
    std::vector<std::thread> callers;
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            // Each outer step makes 20 calls.
            for (std::uint32_t i = 0; i < kCallsPerThread; i += 20) {
                // The thread goes in the high 16 bits and the call number in the low bits, with a
                // length of 4 to 10 bytes; for t = 1 and n = 9 the tag is 0x10009 and the length
                // is 4 + 9 % 7 = 6, so every call's bytes are unique.
                const auto parameters = [&](std::uint32_t n) { return tagged(t << 16 | n, 4 + n % 7); };
                // Even threads call and wait one at a time; odd threads make 20 calls and only
                // then await them.
                if (t % 2 == 0) {
                    for (std::uint32_t n = i; n < i + 20; ++n) {
                        const Reply reply = session->callAndWait(4200 + t, kSetGain, 1, parameters(n), farDeadline());
                        if (reply != Reply{StatusCode::OK, 1, parameters(n)}) ++wrong;
                    }
                } else {
                    std::vector<std::future<Reply>> replies;
                    for (std::uint32_t n = i; n < i + 20; ++n) {
                        replies.push_back(call(*session, 4200 + t, kSetGain, parameters(n)));
                    }
                    for (std::uint32_t n = i; n < i + 20; ++n) {
                        if (await(replies[n - i]) != Reply{StatusCode::OK, 1, parameters(n)}) ++wrong;
                    }
                }
            }
        });
    }
    // Callers are joined first; the device thread ends by itself after 800 answers.
    for (auto& caller : callers) caller.join();
    device.join();
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_FALSE(isClosed());
}

}  // namespace
