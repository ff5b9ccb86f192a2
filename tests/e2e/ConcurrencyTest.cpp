#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "E2EClient.h"
#include "E2EService.h"

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

struct Client {
    Connection connection;
    std::string toSend;
    std::size_t sent = 0;
    bool slow = false;  // one byte at a time
    Clock::time_point nextSend;
    std::string received;
    bool closed = false;
    int expectedStatus = 0;
};

}  // namespace

// 200 connections at once: OPTIONS, unserved requests and slow clients sending their request byte by
// byte. Every one is answered, the service stays up, and the whole exchange ends within the deadline.
TEST(Concurrency, TwoHundredMixedConnectionsAreAllAnswered)
{
    ServiceProcess service;
    std::vector<Client> clients;
    clients.reserve(200);
    for (int i = 0; i < 200; ++i) {
        Client c{Connection(service.port()), {}, 0, false, {}, {}, false, 0};
        switch (i % 4) {
        case 0:
            c.toSend = formatRequest("OPTIONS", "/api/devices");
            c.expectedStatus = 200;
            break;
        case 1:
            c.toSend = formatRequest("GET", "/nothing/here");
            c.expectedStatus = 405;
            break;
        case 2:  // slow body
            c.toSend = formatRequest("POST", "/upload", {}, std::string(60, 'p'));
            c.slow = true;
            c.expectedStatus = 405;
            break;
        default:  // slow head and body
            c.toSend = formatRequest("PUT", "/tval/frames/1", {}, R"({"power_status":0})");
            c.slow = true;
            c.expectedStatus = 405;
            break;
        }
        ::fcntl(c.connection.fd(), F_SETFL, ::fcntl(c.connection.fd(), F_GETFL) | O_NONBLOCK);
        clients.push_back(std::move(c));
    }

    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::size_t open = clients.size();
    while (open > 0 && Clock::now() < deadline) {
        const auto now = Clock::now();
        for (auto& c : clients) {
            if (c.sent >= c.toSend.size() || now < c.nextSend) continue;
            const std::size_t n = c.slow ? 1 : c.toSend.size() - c.sent;
            const ssize_t w = ::send(c.connection.fd(), c.toSend.data() + c.sent, n, MSG_NOSIGNAL);
            if (w > 0) c.sent += static_cast<std::size_t>(w);
            c.nextSend = now + std::chrono::milliseconds(c.slow ? 2 : 0);
        }
        std::vector<pollfd> fds;
        std::vector<Client*> owners;
        for (auto& c : clients) {
            if (c.closed) continue;
            fds.push_back({c.connection.fd(), POLLIN, 0});
            owners.push_back(&c);
        }
        ::poll(fds.data(), fds.size(), 2);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t r = ::recv(fds[i].fd, buf, sizeof(buf), 0);
            if (r > 0) {
                owners[i]->received.append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                owners[i]->closed = true;
                --open;
            }
        }
    }

    EXPECT_EQ(open, 0u) << "connections still waiting at the deadline";
    int answered = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto r = parseResponse(clients[i].received);
        EXPECT_EQ(r.status, clients[i].expectedStatus) << "client " << i << ": " << clients[i].received;
        answered += r.status == clients[i].expectedStatus;
    }
    EXPECT_EQ(answered, 200);
    EXPECT_TRUE(service.running());
    EXPECT_EQ(request(service.port(), "OPTIONS", "/").status, 200);
    EXPECT_EQ(service.stop(), 0);
}

// Stopped while discovery is announcing amplifiers and the template's frames bind theirs, the service ends cleanly:
// no thread of the device extension outlives the backend (built with a sanitizer, one that touched
// freed memory or ran into the exit handlers would fail the stop).
TEST(Concurrency, StoppingWhileAmplifiersAreBeingFoundEndsCleanly)
{
    std::string amplifiers;
    for (int i = 0; i < 100; ++i) {
        amplifiers += (i ? "," : "") + std::string(R"({"serial":"VSK-)") + std::to_string(8000 + i) +
                      R"(","model":"KA-)" + (i % 2 ? "M4" : "108") + R"("})";
    }
    const auto settings = R"({"network":"127.0.0.1","simulation":{"time_scale":0.01,"amplifiers":[)" + amplifiers + "]}}";
    for (int round = 0; round < 4; ++round) {
        ServiceProcess service({"-x", defaultTemplate});
        ASSERT_EQ(request(service.port(), "PUT", "/api/v1/components/vesk/settings", {}, settings).status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
        EXPECT_EQ(service.stop(), 0) << service.stderrText();
    }
}
