#include "EventStreamRequestHandler.h"

#include "Logger.h"

namespace Common {
namespace {

// What a frame of this name and data takes on the wire; the pending cap counts these bytes.
std::size_t frameSize(const std::string& name, const std::string& data)
{
    return std::char_traits<char>::length("event:\ndata:\n\n") + name.size() + data.size();
}

}  // namespace

std::string EventStreamRequestHandler::makeFrame(const std::string& name, const std::string& data)
{
    return "event:" + name + "\n" + "data:" + data + "\n" + "\n";
}

void EventStreamRequestHandler::openStream(const HttpHeaders& headers, const std::string& greeting)
{
    holdStream(headers, greeting);
    startStream();
}

void EventStreamRequestHandler::holdStream(const HttpHeaders& headers, const std::string& greeting)
{
    const auto& connection = getConnection();
    connection->setStatus(200);
    connection->setLongLived();
    connection->setHeaders(headers);
    inFlight = greeting;  // not empty: events queue behind it
}

void EventStreamRequestHandler::startStream()
{
    writeBody(inFlight);
    keepReading();
}

void EventStreamRequestHandler::keepReading()
{
    auto self = std::static_pointer_cast<EventStreamRequestHandler>(shared_from_this());
    getConnection()->read(4096, [self](const IHttpConnection::ErrorCode& error, std::string) {
        if (error) {
            self->onReadError(error);
        } else {
            self->keepReading();  // whatever the client sends on a stream is ignored
        }
    });
}

void EventStreamRequestHandler::onFrameQueued(const std::string&) {}

void EventStreamRequestHandler::queueEvent(const std::string& name, const std::string& data)
{
    bool overflow = false;
    {
        std::lock_guard guard(streamMutex);
        if (closing || ended) return;
        if (inFlight.empty()) {
            inFlight = makeFrame(name, data);
            onFrameQueued(inFlight);
            writeBody(inFlight);
            return;
        }
        pendingBytes += frameSize(name, data);
        pending.emplace_back(name, data);
        if (pendingBytes > maxPendingBytes) {
            KORVO_LOG(Warning) << "Event stream ended: its client does not keep up (" << pendingBytes
                               << " bytes pending).";
            closing = true;
            pending.clear();
            pendingBytes = 0;
            overflow = true;
        }
    }
    // Not ended here: the emitting thread may hold locks that ending (unregistering) takes. Closing
    // fails the pending read, whose completion ends the stream on the connection's own side.
    if (overflow) getConnection()->close();
}

bool EventStreamRequestHandler::hasEnded()
{
    std::lock_guard guard(streamMutex);
    return closing || ended;
}

void EventStreamRequestHandler::onWriteComplete()
{
    std::lock_guard guard(streamMutex);
    inFlight.clear();
    if (closing || ended) return;
    // Frames that queued up meanwhile go out together: the bytes on the wire are the same, and a
    // client that fell behind catches up in a few writes instead of one round trip per frame.
    while (!pending.empty() && inFlight.size() < maxBatchBytes) {
        auto& [name, data] = pending.front();
        pendingBytes -= frameSize(name, data);
        inFlight += makeFrame(name, data);
        pending.pop_front();
    }
    if (!inFlight.empty()) writeBody(inFlight);
}

void EventStreamRequestHandler::onReadError(const IHttpConnection::ErrorCode&)
{
    endStream();
}

void EventStreamRequestHandler::onWriteError(const IHttpConnection::ErrorCode&)
{
    endStream();
}

void EventStreamRequestHandler::endStream()
{
    {
        std::lock_guard guard(streamMutex);
        if (ended) return;
        ended = true;
        pending.clear();
        pendingBytes = 0;
    }
    unregisterStream();
    getConnection()->close();
}

}  // namespace Common
