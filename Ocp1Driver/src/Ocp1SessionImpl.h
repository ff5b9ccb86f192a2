#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "Ocp1Framer.h"
#include "Ocp1OutgoingQueue.h"
#include "Ocp1Session.h"

namespace Ocp1 {

// Session on Boost.Asio. Every member below the options is touched on strand_ only; the public
// operations post there.
class SessionImpl final : public Session, public std::enable_shared_from_this<SessionImpl> {
public:
    SessionImpl(boost::asio::io_context& io, SessionOptions options, SessionCallbacks callbacks);

    void connect(std::string address, std::uint16_t port, std::chrono::milliseconds timeout,
                 ConnectHandler handler) override;
    void close() override;
    void call(ONo target, MethodID method, std::uint8_t parameterCount, Bytes parameters,
              Clock::time_point deadline, ReplyHandler handler) override;

protected:
    bool onIoThread() const override;

private:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
    using ErrorCode = boost::system::error_code;
    enum class State { Idle, Connecting, Connected, Closed };

    struct PendingCall;
    using CallPtr = std::shared_ptr<PendingCall>;
    using CallQueue = std::list<CallPtr>;

    void doConnect(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout,
                   ConnectHandler handler);
    void onConnect(const ErrorCode& error);
    void onConnectTimeout(const ErrorCode& error);
    void finishConnect(std::error_code error);

    void startCall(const CallPtr& call, Clock::time_point deadline);
    void onCallDeadline(const CallPtr& call, const ErrorCode& error);
    // Moves waiting calls onto the wire while there is room in flight.
    void fillSlots();
    std::uint32_t nextHandle();
    void finish(const CallPtr& call, Reply reply);
    void failAll(Status status);

    void doRead();
    void onRead(const ErrorCode& error, std::size_t bytes);
    void deliver(Message& message);

    // Writes start from a posted step, so that the commands of one turn of the loop leave merged.
    void scheduleWrite();
    void doWrite();
    void onWrite(const ErrorCode& error);

    void scheduleHeartbeat();
    void onHeartbeat(const ErrorCode& error);

    void drop(CloseReason reason, const std::string& detail);

    boost::asio::io_context& io_;
    Strand strand_;
    const SessionOptions options_;
    const SessionCallbacks callbacks_;
    const KeepAlive keepAlive_;

    State state_ = State::Idle;
    // What a call gets once the session has ended: ProcessingFailed after close(), else DeviceError.
    Status endStatus_ = StatusCode::DeviceError;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer connectTimer_;
    boost::asio::steady_timer heartbeatTimer_;
    ConnectHandler connectHandler_;
    bool connectTimedOut_ = false;

    std::uint32_t handleCounter_ = 1;
    std::unordered_map<std::uint32_t, CallPtr> inFlight_;  // by handle
    CallQueue waiting_;                                     // for a slot, in call order

    OutgoingQueue outgoing_;
    Bytes writing_;  // the message being written
    bool writeInFlight_ = false;
    bool writeScheduled_ = false;

    Framer framer_;
    std::array<std::uint8_t, 16 * 1024> readBuffer_{};

    Clock::time_point keepAliveDue_;  // one heartbeat after the last write started
    Clock::time_point lastReceived_;
};

}  // namespace Ocp1
