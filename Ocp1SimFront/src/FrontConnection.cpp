/*
 * Runs one controller connection on its strand. start() creates the EventForwarder and begins the
 * read loop. Incoming bytes pass through the framer, and each command goes to the served device,
 * whose completion sends the encoded response back through send(). Every outgoing message, whether
 * a response, a notification or a KeepAlive, passes through enqueue into a queue that doWrite
 * drains as one gathered write at a time, so messages leave in the order they were enqueued. One
 * timer drives the heartbeat once a KeepAlive has set it. shutdown is the single end point: it
 * closes the socket once, drops the queue and asks the device to end the forwarder's
 * subscriptions.
 */
#include "FrontConnection.h"

#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "EventForwarder.h"
#include "Logger.h"
#include "ServedDevice.h"

namespace Ocp1SimFront {

namespace {

std::string describePeer(const boost::asio::ip::tcp::socket& socket)
{
    boost::system::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    // Falls back to a generic name when the remote endpoint cannot be read, for instance because
    // the peer is already gone.
    if (error) return "a controller";
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

// strand_ takes the executor before the socket is moved, and peer_ reads socket_; both rely on the
// members' declaration order.
FrontConnection::FrontConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServedDevice> device)
    : strand_(socket.get_executor()),
      socket_(std::move(socket)),
      device_(std::move(device)),
      peer_(describePeer(socket_)),
      heartbeatTimer_(strand_)
{
}

void FrontConnection::start()
{
    std::weak_ptr<FrontConnection> weak = weak_from_this();
    // The callback holds the connection only weakly, so the forwarder that the connection owns
    // does not keep it alive; messages for a connection that no longer exists are dropped.
    events_ = std::make_shared<EventForwarder>(device_->instance(), [weak](Ocp1::Bytes message) {
        if (auto self = weak.lock()) self->send(std::move(message));
    });
    boost::system::error_code ignored;
    // Turns off Nagle's delay, so small responses and KeepAlives go out at once.
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    boost::asio::post(strand_, [self = shared_from_this()] {
        // Heartbeat deadlines are measured from the moment the connection starts.
        self->lastSent_ = self->lastReceived_ = Clock::now();
        KORVO_LOG(Debug) << "OCP.1 front: " << self->peer_ << " connected.";
        self->doRead();
    });
}

void FrontConnection::close()
{
    boost::asio::post(strand_, [self = shared_from_this()] { self->shutdown("closed by the front"); });
}

void FrontConnection::send(Ocp1::Bytes message)
{
    boost::asio::post(strand_, [self = shared_from_this(), message = std::move(message)]() mutable {
        self->enqueue(std::move(message));
    });
}

// ---- reading

void FrontConnection::doRead()
{
    socket_.async_read_some(boost::asio::buffer(readBuffer_),
                            [self = shared_from_this()](const ErrorCode& error, std::size_t bytes) {
                                self->onRead(error, bytes);
                            });
}

void FrontConnection::onRead(const ErrorCode& error, std::size_t bytes)
{
    // A completion that arrives after shutdown does nothing.
    if (closed_) return;
    if (error) return fail(error, "read");
    lastReceived_ = Clock::now();
    // A read may complete zero or more messages, and partial bytes stay in the framer. Messages
    // that precede a malformed one are still handled.
    for (const Ocp1::Message& message : framer_.feed(std::span(readBuffer_.data(), bytes))) handle(message);
    if (framer_.failed()) {
        // Nothing after a malformed message can be trusted to start one.
        shutdown("sent bytes that are not OCP.1 (" + std::string(framer_.error()) + ")");
        return;
    }
    // handle can shut the connection down, for example when the queue overflows; no further read
    // is then started.
    if (!closed_) doRead();
}

void FrontConnection::handle(const Ocp1::Message& message)
{
    switch (message.type) {
    case Ocp1::MessageType::Command:
    case Ocp1::MessageType::CommandRrq: {
        // A plain Command is still executed; only its reply is suppressed.
        const bool wantsResponse = message.type == Ocp1::MessageType::CommandRrq;
        for (const Ocp1::Command& command : message.commands()) {
            std::weak_ptr<FrontConnection> weak = weak_from_this();
            const auto handle = command.handle;
            // The completion may run on another thread, so it locks a weak pointer and replies
            // through send(), which posts to the strand.
            device_->submit(command, events_, [weak, handle, wantsResponse](Outcome outcome) {
                if (!wantsResponse) return;
                auto self = weak.lock();
                if (!self) return;
                const Ocp1::Response response{handle, outcome.status, outcome.parameterCount,
                                              std::move(outcome.parameters)};
                try {
                    self->send(Ocp1::encodeResponses(std::span(&response, 1)));
                } catch (const Ocp1::EncodeError& e) {
                    // Results over the message limit: the controller still gets an answer.
                    KORVO_LOG(Warning) << "OCP.1 front: reply to " << self->peer_ << " too large: " << e.what();
                    // The refusal carries BufferOverflow with no parameters under the command's
                    // handle.
                    const Ocp1::Response refusal{handle, Ocp1::StatusCode::BufferOverflow, 0, {}};
                    self->send(Ocp1::encodeResponses(std::span(&refusal, 1)));
                }
            });
        }
        break;
    }
    case Ocp1::MessageType::KeepAlive:
        onKeepAlive(message.keepAlive());
        break;
    case Ocp1::MessageType::Response:
    case Ocp1::MessageType::Notification:
    case Ocp1::MessageType::Notification2:
        // The front sends no commands and subscribes to nothing.
        KORVO_LOG(Debug) << "OCP.1 front: " << peer_ << " sent a message of type "
                         << static_cast<int>(message.type) << ", ignored.";
        break;
    }
}

void FrontConnection::onKeepAlive(const Ocp1::KeepAlive& keepAlive)
{
    heartbeat_ = keepAlive.interval();
    // The controller's own KeepAlive is kept and sent back as ours.
    keepAlive_ = keepAlive;
    if (heartbeat_ <= std::chrono::milliseconds::zero()) {
        // A heartbeat of 0 turns the supervision off.
        heartbeatTimer_.cancel();
        return;
    }
    // Example with a 10 s heartbeat: when the last send was 3 s ago there is no reply, since 3 is
    // less than 5; at 6 s a reply goes out. The very first KeepAlive is always answered.
    if (!sentAny_ || Clock::now() - lastSent_ >= heartbeat_ / 2) enqueue(Ocp1::encodeKeepAlive(keepAlive_));
    // Re-arming with expires_at aborts the earlier wait, whose handler then returns on the error.
    armHeartbeat();
}

// ---- writing

void FrontConnection::enqueue(Ocp1::Bytes message)
{
    if (closed_) return;
    // The count covers queued and in-flight bytes. Crossing 16 MiB ends the connection rather than
    // dropping a message.
    queuedBytes_ += message.size();
    if (queuedBytes_ > kMaxQueuedBytes) {
        shutdown("does not read what it is sent");
        return;
    }
    queued_.push_back(std::move(message));
    // Counted as sent once queued: the heartbeat is about what we have to say, not how fast it leaves.
    sentAny_ = true;
    lastSent_ = Clock::now();
    doWrite();
}

void FrontConnection::doWrite()
{
    if (writeInFlight_ || queued_.empty() || closed_) return;
    // The whole queue moves into writing_, so the buffers stay valid during the write; messages
    // enqueued in the meantime wait for the next round.
    writing_.assign(std::make_move_iterator(queued_.begin()), std::make_move_iterator(queued_.end()));
    queued_.clear();
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(writing_.size());
    for (const auto& message : writing_) buffers.push_back(boost::asio::buffer(message));
    writeInFlight_ = true;
    boost::asio::async_write(socket_, buffers, [self = shared_from_this()](const ErrorCode& error, std::size_t) {
        self->onWrite(error);
    });
}

void FrontConnection::onWrite(const ErrorCode& error)
{
    writeInFlight_ = false;
    std::size_t written = 0;
    // In-flight bytes are subtracted only once the write completes, so queuedBytes_ covers them
    // until then.
    for (const auto& message : writing_) written += message.size();
    writing_.clear();
    if (closed_) return;  // the count was reset with the queue
    queuedBytes_ -= written;
    if (error) return fail(error, "write");
    doWrite();
}

// ---- heartbeat

void FrontConnection::armHeartbeat()
{
    // One timer for both duties: due when a KeepAlive must go out or when the silence is too long;
    // each wake-up checks which (if either) is due and sets the next one.
    const auto sendDue = lastSent_ + heartbeat_;
    // Example: with a 10 s heartbeat, a last send at t=4 and a last receipt at t=2, sendDue is 14
    // and silenceDue is 32, so the timer fires at 14.
    const auto silenceDue = lastReceived_ + kSilentHeartbeats * heartbeat_;
    heartbeatTimer_.expires_at(std::min(sendDue, silenceDue));
    heartbeatTimer_.async_wait([self = shared_from_this()](const ErrorCode& error) { self->onHeartbeat(error); });
}

void FrontConnection::onHeartbeat(const ErrorCode& error)
{
    // A cancelled wait, a closed connection or a heartbeat turned off ends the heartbeat loop.
    if (error || closed_ || heartbeat_ <= std::chrono::milliseconds::zero()) return;
    const auto now = Clock::now();
    if (now - lastReceived_ >= kSilentHeartbeats * heartbeat_) {
        shutdown("silent for three heartbeats");
        return;
    }
    // enqueue updates lastSent_, so the next send deadline moves a full heartbeat ahead.
    if (now - lastSent_ >= heartbeat_) enqueue(Ocp1::encodeKeepAlive(keepAlive_));
    armHeartbeat();
}

// ---- ending

void FrontConnection::fail(const ErrorCode& error, const char* what)
{
    // Aborted operations come from shutdown's own cancel and close, which were already logged.
    if (error == boost::asio::error::operation_aborted) return;
    if (error == boost::asio::error::eof || error == boost::asio::error::connection_reset) {
        shutdown("closed the connection");
    } else {
        shutdown(std::string(what) + " failed: " + error.message());
    }
}

void FrontConnection::shutdown(const std::string& why)
{
    // Read, write, heartbeat, overflow and close() can all reach this; only the first call acts.
    if (closed_) return;
    closed_ = true;
    KORVO_LOG(Debug) << "OCP.1 front: " << peer_ << " " << why << ".";
    heartbeatTimer_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    queued_.clear();
    queuedBytes_ = 0;
    // In turn with the device's commands, so that a subscription still being added ends too.
    if (events_) device_->post([events = events_] { events->endAll(); });
}

}  // namespace Ocp1SimFront
