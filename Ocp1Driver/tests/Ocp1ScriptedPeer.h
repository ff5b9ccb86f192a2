#pragma once

// A device on 127.0.0.1 that a test scripts step by step: it accepts one connection, reads what the
// session sends with the same Framer, and writes whatever bytes the test hands it. Plain blocking
// sockets with poll() deadlines, used from one thread (the test's or one of its own), never from the
// session's io thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "Ocp1Framer.h"
#include "Ocp1Messages.h"

namespace Ocp1Test {

// How long a test waits for something that should happen: long enough for a loaded machine, since
// waiting ends as soon as it happens.
inline constexpr std::chrono::milliseconds kPatience{10'000};

inline int listenOnLoopback(int backlog, std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1: " << std::strerror(errno);
        return fd;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// True when fd became readable within the time.
inline bool readable(int fd, std::chrono::milliseconds within)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(within.count(), 0))) > 0;
}

class ScriptedPeer {
public:
    // What one message from the session looked like on the wire.
    struct Seen {
        Ocp1::MessageType type;
        std::size_t bytes;
        std::size_t pdus;
    };

    ScriptedPeer() : listener_(listenOnLoopback(1, port_)) {}
    ~ScriptedPeer()
    {
        closeConnection();
        if (listener_ >= 0) ::close(listener_);
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::uint16_t port() const { return port_; }

    bool accept(std::chrono::milliseconds within = kPatience)
    {
        if (!readable(listener_, within)) return false;
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int one = 1;
        ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return connection_ >= 0;
    }

    // The next message from the session, KeepAlives included; nothing when none came in time or the
    // session closed the connection.
    std::optional<Ocp1::Message> next(std::chrono::milliseconds within = kPatience)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (received_.empty() && !ended_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!readable(connection_, left)) return std::nullopt;
            std::uint8_t buffer[64 * 1024];
            const ssize_t got = ::recv(connection_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ended_ = true;
                break;
            }
            for (Ocp1::Message& message : framer_.feed(std::span(buffer, static_cast<std::size_t>(got)))) {
                const Ocp1::Bytes wire = Ocp1::encodeMessage(message);
                seen_.push_back({message.type, wire.size(), pduCount(message)});
                received_.push_back(std::move(message));
            }
            if (framer_.failed()) ADD_FAILURE() << "the session sent bytes that are not OCP.1: " << framer_.error();
        }
        if (received_.empty()) return std::nullopt;
        Ocp1::Message message = std::move(received_.front());
        received_.pop_front();
        return message;
    }

    // Commands as they arrive until n have come, KeepAlives counted and skipped; fewer when the time
    // ran out.
    std::vector<Ocp1::Command> commands(std::size_t n, std::chrono::milliseconds within = kPatience)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        std::vector<Ocp1::Command> commands;
        while (commands.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            auto message = next(left);
            if (!message) break;
            take(*message, commands);
        }
        return commands;
    }

    // Every command that arrives before the session has been quiet for this long.
    std::vector<Ocp1::Command> commandsUntilQuiet(std::chrono::milliseconds quiet)
    {
        std::vector<Ocp1::Command> commands;
        while (auto message = next(quiet)) take(*message, commands);
        return commands;
    }

    void send(std::span<const std::uint8_t> bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                ADD_FAILURE() << "peer send failed: " << std::strerror(errno);
                return;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
        }
    }

    // One write per byte, so that the session reads the message in as many pieces as the timing gives.
    void sendByteByByte(std::span<const std::uint8_t> bytes)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i) send(bytes.subspan(i, 1));
    }

    void reply(const std::vector<Ocp1::Response>& responses) { send(Ocp1::encodeResponses(responses)); }

    // True when the session closed the connection within the time; whatever it sent first is read.
    bool closedBySession(std::chrono::milliseconds within = kPatience)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!ended_ && std::chrono::steady_clock::now() < deadline) {
            next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        }
        return ended_;
    }

    void closeConnection()
    {
        if (connection_ >= 0) ::close(connection_);
        connection_ = -1;
    }

    const std::vector<Seen>& seen() const { return seen_; }
    const std::vector<Ocp1::KeepAlive>& keepAlives() const { return keepAlives_; }

private:
    static std::size_t pduCount(const Ocp1::Message& message)
    {
        if (message.type == Ocp1::MessageType::Command || message.type == Ocp1::MessageType::CommandRrq) {
            return message.commands().size();
        }
        return 1;
    }

    void take(const Ocp1::Message& message, std::vector<Ocp1::Command>& commands)
    {
        if (message.type == Ocp1::MessageType::KeepAlive) {
            keepAlives_.push_back(message.keepAlive());
            return;
        }
        if (message.type != Ocp1::MessageType::CommandRrq) {
            ADD_FAILURE() << "the session sent a message of type " << int(message.type);
            return;
        }
        commands.insert(commands.end(), message.commands().begin(), message.commands().end());
    }

    std::uint16_t port_ = 0;
    int listener_ = -1;
    int connection_ = -1;
    bool ended_ = false;
    Ocp1::Framer framer_;
    std::deque<Ocp1::Message> received_;
    std::vector<Seen> seen_;
    std::vector<Ocp1::KeepAlive> keepAlives_;
};

}  // namespace Ocp1Test
