/*
 * A client for the service's server-sent event streams. The constructor sends a GET on its own
 * connection, keeps the response head and its connection-ID header, then reads and drops the
 * greeting frame; next cuts the buffer at blank lines into event frames. subscription sends that
 * ID with a one-off request, so the server can tie a subscription to the open stream.
 */
#include "E2EEventStream.h"

#include <stdexcept>

namespace e2e {

EventStream::EventStream(unsigned short port, const std::string& target) : connection_(port)
{
    connection_.send(formatRequest("GET", target));
    std::string received = connection_.readUntil("\r\n\r\n");
    const auto headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) throw std::runtime_error("no stream head: " + received);
    head_ = parseResponse(received.substr(0, headEnd + 4));
    // readUntil may return bytes past the head; they are the start of the stream and must stay in
    // the buffer.
    buffer_ = received.substr(headEnd + 4);
    // Without this header the identifier stays empty.
    if (auto id = head_.header("X-Korvo-Event-Connection-ID")) id_ = *id;
    // The greeting ends with its data line and a blank line.
    const auto greetingEnd = [&] { return buffer_.find("data: "); };
    while (greetingEnd() == std::string::npos || buffer_.find("\n\n", greetingEnd()) == std::string::npos) {
        const auto more = connection_.readSome(5s);
        // An empty read means five seconds passed with no data, or the peer closed.
        if (more.empty()) throw std::runtime_error("no greeting");
        buffer_ += more;
    }
    buffer_.erase(0, buffer_.find("\n\n", greetingEnd()) + 2);
}

std::optional<Event> EventStream::next(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto end = buffer_.find("\n\n");
        if (end != std::string::npos) {
            const std::string frame = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            Event event;
            const auto nameEnd = frame.find('\n');
            // Frames that do not start with "event:" or have no second line are dropped, and the
            // search goes on with the rest of the buffer.
            if (frame.rfind("event:", 0) != 0 || nameEnd == std::string::npos) continue;
            // The name is the text after "event:" as sent; a leading space would stay part of it.
            event.name = frame.substr(6, nameEnd - 6);
            const std::string dataLine = frame.substr(nameEnd + 1);
            // The data is everything after the first line, minus the "data:" prefix; with no such
            // prefix it stays empty.
            if (dataLine.rfind("data:", 0) == 0) event.data = dataLine.substr(5);
            return event;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        buffer_ += connection_.readSome(left);
    }
}

Response subscription(unsigned short port, const std::string& method, const std::string& target,
                      const std::string& connectionId, const std::string& body)
{
    return request(port, method, target, {{"X-Korvo-Event-Connection-ID", connectionId}}, body);
}

}  // namespace e2e
