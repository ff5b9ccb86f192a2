#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Ocp1Framer.h"
#include "Ocp1Messages.h"

namespace Ocp1SimFront {

class EventForwarder;
class ServedDevice;

// One controller's connection to a served device: commands in, responses and notifications out,
// KeepAlives both ways.
//
// Every member below is touched on the connection's strand only (the socket's executor: the listener
// accepts each connection onto a strand of its own); send() and close() post there.
// Commands go to the device, which answers on a command thread; notifications come from the
// extension's event thread. Both reach the socket in the order they were sent.
//
// KeepAlive: the controller's KeepAlive sets the heartbeat of the connection. The front answers it
// with one of its own (unless it sent something within half a heartbeat, so that a controller that
// answers KeepAlives too does not start a ping-pong), sends one whenever it has sent nothing for a
// heartbeat, and closes the connection after three heartbeats in which nothing came. Before the controller's first
// KeepAlive there is no heartbeat, and a quiet controller stays connected.
class FrontConnection : public std::enable_shared_from_this<FrontConnection> {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kSilentHeartbeats = 3;
    // A controller that does not read its replies is dropped rather than buffered without end.
    static constexpr std::size_t kMaxQueuedBytes = 16u << 20;

    FrontConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServedDevice> device);

    void start();
    // Any thread. Subscriptions end with the connection.
    void close();
    // Any thread: one whole message.
    void send(Ocp1::Bytes message);

private:
    using ErrorCode = boost::system::error_code;

    void doRead();
    void onRead(const ErrorCode& error, std::size_t bytes);
    void handle(const Ocp1::Message& message);
    void onKeepAlive(const Ocp1::KeepAlive& keepAlive);

    void enqueue(Ocp1::Bytes message);
    void doWrite();
    void onWrite(const ErrorCode& error);

    void armHeartbeat();
    void onHeartbeat(const ErrorCode& error);

    void fail(const ErrorCode& error, const char* what);
    void shutdown(const std::string& why);

    boost::asio::any_io_executor strand_;
    boost::asio::ip::tcp::socket socket_;
    const std::shared_ptr<ServedDevice> device_;
    std::shared_ptr<EventForwarder> events_;
    std::string peer_;

    bool closed_ = false;
    Ocp1::Framer framer_;
    std::array<std::uint8_t, 16 * 1024> readBuffer_{};

    std::deque<Ocp1::Bytes> queued_;
    std::size_t queuedBytes_ = 0;
    std::vector<Ocp1::Bytes> writing_;  // the messages of the write in flight
    bool writeInFlight_ = false;

    std::chrono::milliseconds heartbeat_{0};  // zero until the controller sends a KeepAlive
    Ocp1::KeepAlive keepAlive_;               // ours, in the controller's unit
    bool sentAny_ = false;
    Clock::time_point lastSent_;
    Clock::time_point lastReceived_;
    boost::asio::steady_timer heartbeatTimer_;
};

}  // namespace Ocp1SimFront
