#include "Ocp1Session.h"

#include <future>

#include "Ocp1SessionImpl.h"

namespace Ocp1 {

namespace {

// The io thread answers a call by its deadline; this much longer the waiter gives it before it
// stops waiting on its own, for an io thread that is slow to get there.
constexpr std::chrono::seconds kWaitGrace{1};

}  // namespace

std::string_view describe(CloseReason reason)
{
    switch (reason) {
    case CloseReason::ConnectionLost: return "connection lost";
    case CloseReason::FramingFault: return "framing fault";
    case CloseReason::PeerSilent: return "peer silent";
    case CloseReason::ClosedByUs: return "closed by us";
    }
    return "unknown";
}

BlockingCallOnIoThread::BlockingCallOnIoThread()
    : std::logic_error("Ocp1::Session::callAndWait on the io thread would wait for itself")
{
}

std::shared_ptr<Session> Session::create(boost::asio::io_context& io, SessionOptions options,
                                         SessionCallbacks callbacks)
{
    if (options.heartbeat <= std::chrono::milliseconds::zero()) {
        throw std::invalid_argument("Ocp1::Session: heartbeat must be positive");
    }
    if (options.maxInFlight == 0) throw std::invalid_argument("Ocp1::Session: maxInFlight must be positive");
    if (options.maxQueued == 0) throw std::invalid_argument("Ocp1::Session: maxQueued must be positive");
    return std::make_shared<SessionImpl>(io, options, std::move(callbacks));
}

Reply Session::callAndWait(ONo target, MethodID method, std::uint8_t parameterCount, Bytes parameters,
                           Clock::time_point deadline)
{
    if (onIoThread()) throw BlockingCallOnIoThread();
    auto promise = std::make_shared<std::promise<Reply>>();
    std::future<Reply> reply = promise->get_future();
    call(target, method, parameterCount, std::move(parameters), deadline,
         [promise](Reply r) { promise->set_value(std::move(r)); });
    if (reply.wait_until(deadline + kWaitGrace) != std::future_status::ready) {
        return Reply::failed(StatusCode::Timeout);
    }
    try {
        return reply.get();
    } catch (const std::future_error&) {
        // The io context went away with the call still in it.
        return Reply::failed(StatusCode::ProcessingFailed);
    }
}

}  // namespace Ocp1
