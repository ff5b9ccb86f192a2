#include "E2EClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace e2e {

std::optional<std::string> Response::header(const std::string& name) const
{
    // Names are compared exactly, case included; with duplicate headers the first one wins.
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return std::nullopt;
}

Response parseResponse(const std::string& raw)
{
    // With no complete head (no blank line yet), only raw is filled and every other member keeps
    // its default.
    Response r;
    r.raw = raw;
    std::size_t pos = 0;
    // Skip interim responses (100 Continue).
    while (raw.compare(pos, 12, "HTTP/1.1 100") == 0) {
        const auto end = raw.find("\r\n\r\n", pos);
        if (end == std::string::npos) return r;
        pos = end + 4;
    }
    const auto headEnd = raw.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) return r;
    const auto lineEnd = raw.find("\r\n", pos);
    const std::string statusLine = raw.substr(pos, lineEnd - pos);
    const auto sp1 = statusLine.find(' ');
    const auto sp2 = statusLine.find(' ', sp1 + 1);
    if (sp1 == std::string::npos) return r;
    // "HTTP/1.1 200 OK" gives sp1 = 8 and sp2 = 12, so the code is substr(9, 3) = "200"; without a
    // reason phrase sp2 is npos, the length is clamped and reason stays empty.
    r.status = std::stoi(statusLine.substr(sp1 + 1, sp2 - sp1 - 1));
    r.reason = sp2 == std::string::npos ? "" : statusLine.substr(sp2 + 1);
    std::size_t p = lineEnd + 2;
    while (p < headEnd) {
        const auto e = raw.find("\r\n", p);
        const std::string line = raw.substr(p, e - p);
        // Only "name: value" lines with a colon and a space are kept; any other header line is
        // dropped.
        const auto colon = line.find(": ");
        if (colon != std::string::npos) r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        p = e + 2;
    }
    // Everything after the head is the body, whatever Content-Length says.
    r.body = raw.substr(headEnd + 4);
    return r;
}

Connection::Connection(unsigned short port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("connect");
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// Setting the source to -1 keeps its destructor from closing the socket this object now owns.
Connection::Connection(Connection&& other) noexcept : fd_(other.fd_), pending(std::move(other.pending))
{
    other.fd_ = -1;
}

Connection::~Connection()
{
    close();
}

void Connection::close()
{
    // Safe to call twice: the descriptor is reset to -1 after the first close.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Connection::send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Loops because send may write only part of the buffer; MSG_NOSIGNAL makes a closed peer
        // return an error instead of raising SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("send failed");
        }
        sent += static_cast<std::size_t>(n);
    }
}

namespace {
// -1: closed or error, 0: time-out, else bytes appended.
ssize_t readOnce(int fd, std::string& into, std::chrono::milliseconds timeout)
{
    pollfd p{fd, POLLIN, 0};
    // A poll error counts as a time-out here, so callers simply keep waiting until their deadline.
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) return 0;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    // recv returning 0 means an orderly close by the peer.
    if (n <= 0) return -1;
    into.append(buf, static_cast<std::size_t>(n));
    return n;
}
}  // namespace

std::string Connection::readAll(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Bytes kept by an earlier closedByPeer come first.
    std::string out = std::move(pending);
    pending.clear();
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Runs until the peer closes or the whole time-out passes, so a server that keeps the
        // connection open makes this wait the full time-out.
        if (readOnce(fd_, out, left) < 0) break;
    }
    return out;
}

std::string Connection::readUntil(const std::string& needle, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string out = std::move(pending);
    pending.clear();
    // Bytes read past the needle stay in the returned string, not in pending; the caller must keep
    // them itself.
    while (out.find(needle) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (readOnce(fd_, out, left) < 0) break;
    }
    return out;
}

std::string Connection::readSome(std::chrono::milliseconds timeout)
{
    std::string out = std::move(pending);
    pending.clear();
    // Reads only when nothing is pending, so a call may return earlier bytes at once without
    // touching the socket.
    if (out.empty()) readOnce(fd_, out, timeout);
    return out;
}

bool Connection::closedByPeer(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Data that arrives while waiting goes into pending for the next read.
        if (readOnce(fd_, pending, left) < 0) return true;
    }
}

std::string formatRequest(const std::string& method, const std::string& target, const Headers& headers,
                          const std::string& body, bool addContentLength)
{
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [n, v] : headers) text += n + ": " + v + "\r\n";
    // Content-Length is added only for a non-empty body; headers are written as given, after the
    // fixed Host line.
    if (addContentLength && !body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    return text;
}

Response request(unsigned short port, const std::string& method, const std::string& target, const Headers& headers,
                 const std::string& body)
{
    Connection c(port);
    c.send(formatRequest(method, target, headers, body));
    return parseResponse(c.readAll());
}

}  // namespace e2e
