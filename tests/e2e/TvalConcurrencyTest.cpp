#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "E2EClient.h"
#include "E2EService.h"

using namespace e2e;

namespace {

}  // namespace

// Stores, recalls and resets through both APIs, configuration writes and event streams coming and going,
// all at once for a bounded number of rounds. Every request is answered within its deadline (no
// deadlock) and the service stops cleanly; built with ThreadSanitizer, a data race ends the service and
// fails the stop.
TEST(TvalConcurrency, SystemOperationsConfigurationWritesAndStreamsTogether)
{
    ServiceProcess service({"-x", defaultTemplate});
    const auto port = service.port();
    const std::string package = request(port, "GET", "/api/v1/system").body;
    ASSERT_FALSE(package.empty());

    constexpr int rounds = 12;
    std::atomic<int> unexpected{0};
    const auto expect = [&](const Response& r, std::initializer_list<int> statuses, const std::string& what) {
        if (std::find(statuses.begin(), statuses.end(), r.status) == statuses.end()) {
            ++unexpected;
            ADD_FAILURE() << what << " answered " << r.status << ": " << r.body;
        }
    };

    std::vector<std::thread> clients;
    clients.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            expect(request(port, "GET", "/api/v1/system"), {200}, "native store");
            expect(request(port, "POST", "/api/v1/system", {}, package), {200}, "native recall");
            expect(request(port, "DELETE", "/api/v1/system"), {200}, "native reset");
        }
    });
    clients.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            expect(request(port, "GET", "/tval/api/system"), {200}, "tval store");
            expect(request(port, "POST", "/tval/api/system", {}, package), {200}, "tval recall");
            expect(request(port, "DELETE", "/tval/api/system"), {200}, "tval reset");
        }
    });
    clients.emplace_back([&] {
        for (int i = 0; i < rounds * 5; ++i) {
            expect(request(port, "POST", "/tval/zones", {}, R"({"name":"z"})"), {200}, "configuration post");
            expect(request(port, "PUT", "/tval/zones/1", {}, R"({"round":1})"), {200, 404}, "configuration put");
            expect(request(port, "GET", "/tval/api/project_status"), {200}, "project status");
            expect(request(port, "DELETE", "/tval/zones/1"), {200, 404}, "configuration delete");
        }
    });
    clients.emplace_back([&] {
        for (int i = 0; i < rounds * 3; ++i) {
            Connection stream(port);
            stream.send(formatRequest("GET", i % 2 ? "/tval/sse" : "/api/sse"));
            if (stream.readUntil("\n\n", 10s).find("data: ") == std::string::npos) ++unexpected;
            if (i % 3 == 0) stream.readSome(50ms);  // stay a moment: events of the others may arrive
        }
    });
    for (auto& c : clients) c.join();

    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(request(port, "GET", "/tval/api/version").status, 200);
    EXPECT_EQ(service.stop(), 0) << service.stderrText();
}
