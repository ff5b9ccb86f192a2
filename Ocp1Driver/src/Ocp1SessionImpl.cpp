/*
 * Runs one OCP.1 controller connection on Boost.Asio, with all state on strand_. Calls wait in
 * waiting_ until fillSlots, once connected and with a slot free, gives each a fresh handle, moves
 * it into inFlight_ and pushes its command onto outgoing_. scheduleWrite and doWrite send one
 * merged message at a time, while onRead feeds the framer and deliver matches responses by handle.
 * A call ends through finish, which hands its handler out once, after a response, its deadline or
 * failAll when the session ends. The heartbeat timer sends a KeepAlive after a heartbeat of idle
 * writing and drops the connection after three heartbeats with nothing received.
 */
#include "Ocp1SessionImpl.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "Logger.h"

namespace Ocp1 {

namespace {

// This is the number of heartbeats with nothing received before the connection is dropped;
// scheduleHeartbeat and onHeartbeat both use it.
constexpr int kSilentHeartbeats = 3;

// Whole seconds that fit a u16 use the seconds form, and anything else uses milliseconds. For
// example, 5000 ms gives seconds(5) and 1500 ms gives milliseconds(1500).
KeepAlive keepAliveFor(std::chrono::milliseconds heartbeat)
{
    const auto ms = static_cast<std::uint32_t>(heartbeat.count());
    if (ms % 1000 == 0 && ms / 1000 <= 0xFFFF) return KeepAlive::seconds(static_cast<std::uint16_t>(ms / 1000));
    return KeepAlive::milliseconds(ms);
}

// Callbacks are the owner's code: one that throws is logged and must not take the io thread down.
template <class Callback, class... Args>
void invokeCallback(const char* what, const Callback& callback, Args&&... args)
{
    if (!callback) return;
    try {
        callback(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        KORVO_LOG(Error) << "OCP.1 session: the " << what << " callback threw: " << e.what();
    } catch (...) {
        KORVO_LOG(Error) << "OCP.1 session: the " << what << " callback threw";
    }
}

}  // namespace

struct SessionImpl::PendingCall {
    // The deadline timer runs on strand_, so its handler never overlaps the session's other
    // handlers.
    explicit PendingCall(const Strand& strand) : deadlineTimer(strand) {}

    enum class Stage { Waiting, InFlight, Done };

    Command command;  // moved to the write queue once in flight
    std::uint32_t handle = 0;
    ReplyHandler handler;
    boost::asio::steady_timer deadlineTimer;
    Stage stage = Stage::Waiting;
    CallQueue::iterator position;  // in waiting_, while Waiting
};

SessionImpl::SessionImpl(boost::asio::io_context& io, SessionOptions options, SessionCallbacks callbacks)
    : io_(io),
      strand_(boost::asio::make_strand(io)),
      options_(options),
      callbacks_(std::move(callbacks)),
      keepAlive_(keepAliveFor(options.heartbeat)),
      socket_(strand_),
      connectTimer_(strand_),
      heartbeatTimer_(strand_),
      outgoing_(options.maxMessageBytes)
{
}

bool SessionImpl::onIoThread() const
{
    // This is true on any thread that is running io_. callAndWait uses it to refuse to block where
    // it would wait for itself.
    return io_.get_executor().running_in_this_thread();
}

// ---- connecting

void SessionImpl::connect(std::string address, std::uint16_t port, std::chrono::milliseconds timeout,
                          ConnectHandler handler)
{
    // shared_from_this keeps the session alive until the posted step runs.
    boost::asio::post(strand_, [self = shared_from_this(), address = std::move(address), port, timeout,
                                handler = std::move(handler)]() mutable {
        self->doConnect(address, port, timeout, std::move(handler));
    });
}

void SessionImpl::doConnect(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout,
                            ConnectHandler handler)
{
    // A session connects only from Idle. Once Closed it answers operation_canceled; while
    // Connecting or Connected it answers already_connected.
    if (state_ != State::Idle) {
        const auto error = state_ == State::Closed ? std::errc::operation_canceled : std::errc::already_connected;
        invokeCallback("connect", handler, std::make_error_code(error));
        return;
    }
    ErrorCode parseError;
    // Only numeric IP addresses parse; no host name is looked up.
    const auto ip = boost::asio::ip::make_address(address, parseError);
    if (parseError) {
        invokeCallback("connect", handler, std::make_error_code(std::errc::invalid_argument));
        return;
    }
    state_ = State::Connecting;
    connectHandler_ = std::move(handler);
    connectTimer_.expires_after(timeout);
    // The timer and the connect race each other. onConnectTimeout closes the socket to end the
    // connect, and onConnect cancels the timer.
    connectTimer_.async_wait([self = shared_from_this()](const ErrorCode& error) { self->onConnectTimeout(error); });
    socket_.async_connect({ip, port}, [self = shared_from_this()](const ErrorCode& error) { self->onConnect(error); });
}

void SessionImpl::onConnectTimeout(const ErrorCode& error)
{
    // operation_aborted arrives here when onConnect cancelled the timer first.
    if (error || state_ != State::Connecting) return;
    // The flag lets onConnect report timed_out instead of the aborted error that closing the
    // socket causes.
    connectTimedOut_ = true;
    ErrorCode ignored;
    socket_.close(ignored);  // completes the connect with operation_aborted
}

void SessionImpl::onConnect(const ErrorCode& error)
{
    connectTimer_.cancel();
    if (state_ != State::Connecting) {
        // close() came first and has failed the waiting calls.
        finishConnect(std::make_error_code(std::errc::operation_canceled));
        return;
    }
    // A connect to a free port of this machine may meet itself (TCP's simultaneous open when the
    // system picks that very port as the source): nobody is there, and the socket would hold the
    // port the device wants to listen on again.
    ErrorCode local;
    ErrorCode remote;
    // Both endpoint lookups must succeed for the comparison to count.
    const bool self = !error && socket_.local_endpoint(local) == socket_.remote_endpoint(remote) && !local && !remote;
    if (error || self) {
        state_ = State::Closed;
        ErrorCode ignored;
        socket_.close(ignored);
        // Calls queued while connecting fail with endStatus_, which is still DeviceError unless
        // close() ran.
        failAll(endStatus_);
        finishConnect(connectTimedOut_ ? std::make_error_code(std::errc::timed_out)
                      : self          ? std::make_error_code(std::errc::connection_refused)
                                      : std::error_code(error));
        return;
    }
    state_ = State::Connected;
    ErrorCode ignored;
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    // Silence is counted from the moment of connecting.
    lastReceived_ = Clock::now();
    keepAliveDue_ = lastReceived_ + options_.heartbeat;
    // Our heartbeat first, so that the device knows it before anything else.
    outgoing_.push(keepAlive_);
    // The KeepAlive is already at the front of outgoing_, so it leaves alone in the first message.
    // The commands fillSlots queues behind it then follow in the next message.
    doRead();
    fillSlots();
    scheduleWrite();
    scheduleHeartbeat();
    finishConnect({});
}

void SessionImpl::finishConnect(std::error_code error)
{
    // The stored handler is cleared before it runs, so it can be called at most once.
    invokeCallback("connect", std::exchange(connectHandler_, nullptr), error);
}

// ---- calls

void SessionImpl::call(ONo target, MethodID method, std::uint8_t parameterCount, Bytes parameters,
                       Clock::time_point deadline, ReplyHandler handler)
{
    auto call = std::make_shared<PendingCall>(strand_);
    call->command = Command{0, target, method, parameterCount, std::move(parameters)};
    // This is the same sum OutgoingQueue uses for a lone command, so a command that passes here
    // also passes writeMessage's limit later on the io thread. The throw reaches the caller
    // directly.
    if (1 + kHeaderSize + pduSize(call->command) > kMaxMessageSize) {
        throw EncodeError("command parameters over the 1 MiB message limit");
    }
    call->handler = std::move(handler);
    boost::asio::post(strand_, [self = shared_from_this(), call, deadline] { self->startCall(call, deadline); });
}

void SessionImpl::startCall(const CallPtr& call, Clock::time_point deadline)
{
    // Once Closed, a call fails at once and its deadline timer is never started.
    if (state_ == State::Closed) return finish(call, Reply::failed(endStatus_));
    // maxQueued bounds only the waiting calls; those in flight are limited by maxInFlight.
    if (waiting_.size() >= options_.maxQueued) return finish(call, Reply::failed(StatusCode::BufferOverflow));
    // The stored list iterator lets a deadline erase the call directly, and it stays valid while
    // other entries come and go.
    call->position = waiting_.insert(waiting_.end(), call);
    // The deadline covers time spent both waiting and in flight.
    call->deadlineTimer.expires_at(deadline);
    call->deadlineTimer.async_wait(
        [self = shared_from_this(), call](const ErrorCode& error) { self->onCallDeadline(call, error); });
    fillSlots();
}

void SessionImpl::onCallDeadline(const CallPtr& call, const ErrorCode& error)
{
    // An error means finish cancelled the timer. Done also covers a timer that fired just as the
    // call finished.
    if (error || call->stage == PendingCall::Stage::Done) return;
    if (call->stage == PendingCall::Stage::Waiting) {
        waiting_.erase(call->position);
    } else {
        // Its handle is free again; a reply that still comes finds nothing and is dropped.
        inFlight_.erase(call->handle);
    }
    finish(call, Reply::failed(StatusCode::Timeout));
    fillSlots();
}

void SessionImpl::fillSlots()
{
    if (state_ != State::Connected) return;
    bool queued = false;
    while (!waiting_.empty() && inFlight_.size() < options_.maxInFlight) {
        CallPtr call = std::move(waiting_.front());
        waiting_.pop_front();
        call->stage = PendingCall::Stage::InFlight;
        // The handle goes into the command before the command is moved to outgoing_.
        call->handle = nextHandle();
        call->command.handle = call->handle;
        inFlight_.emplace(call->handle, call);
        outgoing_.push(std::move(call->command));
        queued = true;
    }
    if (queued) scheduleWrite();
}

std::uint32_t SessionImpl::nextHandle()
{
    // The counter wraps; a handle still waiting for its reply is skipped, so it never means two calls.
    while (inFlight_.contains(handleCounter_)) ++handleCounter_;
    return handleCounter_++;
}

void SessionImpl::finish(const CallPtr& call, Reply reply)
{
    // Done is set before the handler runs, so a deadline firing later is ignored.
    call->stage = PendingCall::Stage::Done;
    call->deadlineTimer.cancel();
    invokeCallback("reply", std::exchange(call->handler, nullptr), std::move(reply));
}

void SessionImpl::failAll(Status status)
{
    // Taken out first: a handler may post new calls, never touch these containers from here.
    auto inFlight = std::exchange(inFlight_, {});
    auto waiting = std::exchange(waiting_, {});
    for (auto& [handle, call] : inFlight) finish(call, Reply::failed(status));
    for (auto& call : waiting) finish(call, Reply::failed(status));
}

// ---- reading

void SessionImpl::doRead()
{
    socket_.async_read_some(boost::asio::buffer(readBuffer_),
                            [self = shared_from_this()](const ErrorCode& error, std::size_t bytes) {
                                self->onRead(error, bytes);
                            });
}

void SessionImpl::onRead(const ErrorCode& error, std::size_t bytes)
{
    // Reads that complete after drop or close find the session no longer Connected, and no further
    // read starts.
    if (state_ != State::Connected) return;
    if (error) {
        drop(CloseReason::ConnectionLost,
             error == boost::asio::error::eof ? "the device closed the connection" : error.message());
        return;
    }
    // Any bytes count as the peer being alive, even part of a message.
    lastReceived_ = Clock::now();
    std::vector<Message> messages = framer_.feed(std::span(readBuffer_.data(), bytes));
    // Messages decoded before a framing fault are still delivered.
    for (Message& message : messages) deliver(message);
    if (framer_.failed()) {
        drop(CloseReason::FramingFault, std::string(framer_.error()));
        return;
    }
    // Responses may have freed slots for waiting calls.
    fillSlots();
    doRead();
}

void SessionImpl::deliver(Message& message)
{
    switch (message.type) {
    case MessageType::Response:
        for (Response& response : std::get<std::vector<Response>>(message.pdus)) {
            const auto found = inFlight_.find(response.handle);
            if (found == inFlight_.end()) {
                // Late (its call timed out) or never ours: the connection itself is fine.
                KORVO_LOG(Debug) << "OCP.1 session: dropped a response to unknown handle " << response.handle;
                continue;
            }
            // The call is taken out of inFlight_ before finish, so its handler may start new
            // calls.
            CallPtr call = std::move(found->second);
            inFlight_.erase(found);
            finish(call, Reply{response.status, response.parameterCount, std::move(response.parameters)});
        }
        break;
    case MessageType::Notification:
    case MessageType::Notification2:
        invokeCallback("notification", callbacks_.onNotification, message);
        break;
    case MessageType::KeepAlive:
        break;  // its arrival was the point
    case MessageType::Command:
    case MessageType::CommandRrq:
        // A controller serves no commands.
        KORVO_LOG(Debug) << "OCP.1 session: dropped a command from the device";
        break;
    }
}

// ---- writing

void SessionImpl::scheduleWrite()
{
    // Only one write runs at a time, and writeScheduled_ merges repeated requests into one posted
    // step.
    if (writeInFlight_ || writeScheduled_ || outgoing_.empty() || state_ != State::Connected) return;
    writeScheduled_ = true;
    boost::asio::post(strand_, [self = shared_from_this()] {
        self->writeScheduled_ = false;
        self->doWrite();
    });
}

void SessionImpl::doWrite()
{
    if (writeInFlight_ || outgoing_.empty() || state_ != State::Connected) return;
    // writing_ is a member because the buffer must live until async_write completes.
    writing_ = outgoing_.takeMessage();
    writeInFlight_ = true;
    // Any write starts the keepalive wait again.
    keepAliveDue_ = Clock::now() + options_.heartbeat;
    boost::asio::async_write(socket_, boost::asio::buffer(writing_),
                             [self = shared_from_this()](const ErrorCode& error, std::size_t) {
                                 self->onWrite(error);
                             });
}

void SessionImpl::onWrite(const ErrorCode& error)
{
    // The flag is cleared before the state check, so the flag is correct even after the session
    // has closed.
    writeInFlight_ = false;
    if (state_ != State::Connected) return;
    if (error) {
        drop(CloseReason::ConnectionLost, error.message());
        return;
    }
    // The next message goes out straight away, until outgoing_ is empty.
    doWrite();
}

// ---- heartbeat

void SessionImpl::scheduleHeartbeat()
{
    // The timer wakes at whichever comes first, a keepalive due or the silence limit. For example,
    // with a 5 s heartbeat, last write at 0 and last receipt at -2, it wakes at min(5, 13) = 5.
    heartbeatTimer_.expires_at(std::min(keepAliveDue_, lastReceived_ + kSilentHeartbeats * options_.heartbeat));
    heartbeatTimer_.async_wait([self = shared_from_this()](const ErrorCode& error) { self->onHeartbeat(error); });
}

void SessionImpl::onHeartbeat(const ErrorCode& error)
{
    if (error || state_ != State::Connected) return;
    const auto now = Clock::now();
    if (now - lastReceived_ >= kSilentHeartbeats * options_.heartbeat) {
        drop(CloseReason::PeerSilent, "nothing received for three heartbeats");
        return;
    }
    if (now >= keepAliveDue_) {
        // A write still under way, or waiting, tells the device we are here just as well.
        if (!writeInFlight_ && outgoing_.empty()) {
            outgoing_.push(keepAlive_);
            scheduleWrite();
        }
        // The due time moves on even when the KeepAlive is skipped because a write is pending.
        keepAliveDue_ = now + options_.heartbeat;
    }
    scheduleHeartbeat();
}

// ---- ending

void SessionImpl::close()
{
    boost::asio::post(strand_, [self = shared_from_this()] {
        // endStatus_ is set first, so every call failed from here on gets ProcessingFailed.
        self->endStatus_ = StatusCode::ProcessingFailed;
        if (self->state_ == State::Connected) {
            self->drop(CloseReason::ClosedByUs, "closed by us");
            return;
        }
        // Not connected (yet): nothing to report as closed; a connect under way ends canceled.
        self->state_ = State::Closed;
        // Closing the socket makes a pending onConnect see Closed and report operation_canceled.
        self->connectTimer_.cancel();
        ErrorCode ignored;
        self->socket_.close(ignored);
        self->failAll(self->endStatus_);
    });
}

void SessionImpl::drop(CloseReason reason, const std::string& detail)
{
    // drop runs only once per session; errors from the closed socket that come back later return
    // here.
    if (state_ != State::Connected) return;
    state_ = State::Closed;
    heartbeatTimer_.cancel();
    ErrorCode ignored;
    // The shutdown is done only when we close, not after the connection was lost.
    if (reason == CloseReason::ClosedByUs) socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // Unsent commands are discarded, and their calls fail through failAll.
    outgoing_.clear();
    failAll(endStatus_);
    // onClosed runs last, after every pending reply handler has run.
    invokeCallback("closed", callbacks_.onClosed, reason, detail);
}

}  // namespace Ocp1
