#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The cross-origin headers every answer of the service carries.
inline const Headers corsHeaders = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "OPTIONS,PUT,GET,POST,DELETE"},
    {"Access-Control-Allow-Headers", "Origin, X-Requested-With, Content-Type, Accept, Key, X-Korvo-Event-Connection-ID"},
    {"Access-Control-Expose-Headers", "*"},
};
using namespace std::chrono_literals;

struct Response {
    int status = 0;  // 0: nothing parsable arrived
    std::string reason;
    Headers headers;  // in the order received
    std::string body;
    std::string raw;

    std::optional<std::string> header(const std::string& name) const;  // exact name
};

// Splits raw response bytes (one response, read until the server closed).
Response parseResponse(const std::string& raw);

// A blocking TCP client connection to 127.0.0.1 with a deadline on every wait.
class Connection {
public:
    explicit Connection(unsigned short port);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;

    void send(const std::string& bytes);
    // Everything until the server closes, or what arrived before the time-out.
    std::string readAll(std::chrono::milliseconds timeout = 10s);
    // Reads until `needle` has arrived (returns everything read so far) or the time-out passes.
    std::string readUntil(const std::string& needle, std::chrono::milliseconds timeout = 10s);
    // Bytes that arrive within the time-out; empty if none.
    std::string readSome(std::chrono::milliseconds timeout);
    bool closedByPeer(std::chrono::milliseconds timeout = 10s);
    void close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string pending;
};

std::string formatRequest(const std::string& method, const std::string& target, const Headers& headers = {},
                          const std::string& body = "", bool addContentLength = true);

// One request on a fresh connection, read to the close.
Response request(unsigned short port, const std::string& method, const std::string& target,
                 const Headers& headers = {}, const std::string& body = "");

}  // namespace e2e
