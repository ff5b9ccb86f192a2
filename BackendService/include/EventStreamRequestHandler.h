#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "HttpServiceAsyncRequestHandler.h"
#include "IEventHandler.h"

namespace Common {

// A response that never ends: a greeting, then one server-sent event after another. One write is in
// flight at a time; events arriving meanwhile queue behind it. A read stays pending so that a client
// that leaves a silent stream is noticed; a client that stops reading is cut off once too much waits.
class EventStreamRequestHandler : public HttpServiceAsyncRequestHandler, public IEventHandler {
public:
    // Pending frames beyond this end the stream; the client reconnects after the announced delay.
    static constexpr std::size_t maxPendingBytes = 16u * 1024u * 1024u;
    // Queued frames written together at most, per write of the response body.
    static constexpr std::size_t maxBatchBytes = 64u * 1024u;

    using HttpServiceAsyncRequestHandler::HttpServiceAsyncRequestHandler;

    void onReadError(const IHttpConnection::ErrorCode& error) override;
    void onWriteError(const IHttpConnection::ErrorCode& error) override;
    void onWriteComplete() override;

    // "event:" + name + "\n" + "data:" + data + "\n\n"
    static std::string makeFrame(const std::string& name, const std::string& data);

protected:
    // Status 200, the headers, then the greeting; call with streamMutex held.
    void openStream(const HttpHeaders& headers, const std::string& greeting);
    // openStream in two steps: events queued between them go out after the greeting, so a stream can
    // take its place among the senders before its client sees it open. Both with streamMutex held.
    void holdStream(const HttpHeaders& headers, const std::string& greeting);
    void startStream();
    void queueEvent(const std::string& name, const std::string& data);
    // Takes the stream out of its registry; called once when the stream ends.
    virtual void unregisterStream() = 0;
    // Called with a frame that goes out at once, not from the queue (streamMutex held).
    virtual void onFrameQueued(const std::string& frame);

    // True once the stream has ended (or is ending): registration must then be undone at once.
    bool hasEnded();

    std::mutex streamMutex;  // guards inFlight, pending, pendingBytes, closing and ended

private:
    void keepReading();
    void endStream();

    // What is being written (the greeting, then frames); empty exactly while no write is in flight.
    std::string inFlight;
    std::deque<std::pair<std::string, std::string>> pending;  // (name, data) in arrival order
    std::size_t pendingBytes = 0;
    bool closing = false;  // no more events are taken; the connection is being closed
    bool ended = false;    // unregistered and closed
};

}  // namespace Common
