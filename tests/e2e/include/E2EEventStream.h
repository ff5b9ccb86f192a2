#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "E2EClient.h"

namespace e2e {

struct Event {
    std::string name;
    std::string data;
    nlohmann::json json() const { return nlohmann::json::parse(data); }
};

// An open native event stream (GET /api/sse): its headers, identifier and the frames as they arrive.
class EventStream {
public:
    explicit EventStream(unsigned short port, const std::string& target = "/api/sse");

    const Response& head() const { return head_; }
    const std::string& connectionId() const { return id_; }
    // The next frame, or nothing within the time-out.
    std::optional<Event> next(std::chrono::milliseconds timeout = 5s);
    // Frames until one satisfies `match` (returned) or the time-out passes.
    template <typename Match>
    std::optional<Event> waitFor(Match&& match, std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto event = next(left);
            if (event && match(*event)) return event;
        }
        return std::nullopt;
    }
    Connection& connection() { return connection_; }

private:
    Connection connection_;
    Response head_;
    std::string id_;
    std::string buffer_;
};

// POST (subscribe) or DELETE (unsubscribe) on a subscription path for a stream.
Response subscription(unsigned short port, const std::string& method, const std::string& target,
                      const std::string& connectionId, const std::string& body = "");

}  // namespace e2e
