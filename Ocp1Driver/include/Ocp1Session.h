#pragma once

// One OCP.1 connection to a device, as a controller sees it: commands out, their responses matched
// back by handle, notifications handed on, KeepAlives both ways.
//
// Everything runs on the caller's io_context, which is the driver's single io thread: the session
// never blocks it and calls nothing that could. call() and close() may be used from any thread;
// every handler and callback runs on the io thread, so they must not block either.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "Ocp1Messages.h"
#include "Ocp1Types.h"

namespace boost::asio {
class io_context;
}

namespace Ocp1 {

// A device's answer to a command, or the session's own failure (see Session::call). The parameters
// are handed through as received: reading them is for whoever knows the method.
struct Reply {
    Status status = StatusCode::OK;
    std::uint8_t parameterCount = 0;
    Bytes parameters;

    static Reply failed(Status status) { return Reply{status, 0, {}}; }
    bool operator==(const Reply&) const = default;
};

enum class CloseReason : std::uint8_t {
    ConnectionLost,  // a read or write failed, or the device closed the connection
    FramingFault,    // the device sent bytes that are not OCP.1
    PeerSilent,      // nothing received for three heartbeats
    ClosedByUs,      // close()
};
std::string_view describe(CloseReason reason);

struct SessionOptions {
    // A KeepAlive goes out after one heartbeat with nothing sent; three heartbeats with nothing
    // received drop the connection. The device learns it from our first KeepAlive (in seconds when
    // it is whole seconds, otherwise in milliseconds).
    std::chrono::milliseconds heartbeat{2000};
    // Commands sent and not yet answered; later calls wait in order behind them.
    std::size_t maxInFlight = 32;
    // Calls waiting for a slot; a call beyond them fails at once with BufferOverflow.
    std::size_t maxQueued = 4096;
    // Consecutive commands leave merged in one message up to this size (some devices have fixed
    // receive buffers). A PDU is never split: one larger on its own goes alone.
    std::size_t maxMessageBytes = 4096;
};

struct SessionCallbacks {
    // Once, when a connection that was established ends; never after a failed connect, which its
    // handler reports. Every call still pending has completed before this runs.
    std::function<void(CloseReason reason, const std::string& detail)> onClosed;
    // Every Notification and Notification2 message, decoded, in the order received.
    std::function<void(const Message& message)> onNotification;
};

// Thrown by callAndWait on the io thread: it would wait for a reply only that thread can deliver.
class BlockingCallOnIoThread : public std::logic_error {
public:
    BlockingCallOnIoThread();
};

// Held by shared_ptr: pending operations keep the session alive, and a connected session lives
// until it is closed or its connection ends, so call close() when done with it. Callbacks that
// refer to the session should hold it weakly.
class Session {
public:
    using Clock = std::chrono::steady_clock;
    using ConnectHandler = std::function<void(std::error_code error)>;
    using ReplyHandler = std::function<void(Reply reply)>;

    // std::invalid_argument for a zero heartbeat, maxInFlight or maxQueued.
    static std::shared_ptr<Session> create(boost::asio::io_context& io, SessionOptions options = {},
                                           SessionCallbacks callbacks = {});
    virtual ~Session() = default;

    // Once per session: a session is one connection, and a new connection takes a new session.
    // address is numeric (IPv4 or IPv6): resolving names is the caller's business. The handler gets
    // no error once connected, std::errc::timed_out past the timeout, std::errc::invalid_argument for
    // an address that is not numeric, std::errc::operation_canceled when closed first,
    // std::errc::already_connected on a second connect, or the socket's error.
    virtual void connect(std::string address, std::uint16_t port, std::chrono::milliseconds timeout,
                         ConnectHandler handler) = 0;

    // Ends the session: pending and later calls complete with ProcessingFailed.
    virtual void close() = 0;

    // Sends a command that wants a response and hands the reply to the handler, exactly once:
    // - the device's reply, whatever its status;
    // - Timeout when no reply came before the deadline (a reply after it is dropped);
    // - DeviceError when the connection was lost, or could not be made, first;
    // - BufferOverflow when maxQueued calls already wait for a slot;
    // - ProcessingFailed once the session is closed.
    // Calls made before the connection is up wait for it. Throws EncodeError when the parameters
    // cannot fit a message.
    virtual void call(ONo target, MethodID method, std::uint8_t parameterCount, Bytes parameters,
                      Clock::time_point deadline, ReplyHandler handler) = 0;

    // call() for threads other than the io thread: waits for the reply. Throws
    // BlockingCallOnIoThread on the io thread.
    Reply callAndWait(ONo target, MethodID method, std::uint8_t parameterCount, Bytes parameters,
                      Clock::time_point deadline);

protected:
    virtual bool onIoThread() const = 0;
};

}  // namespace Ocp1
