#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "E2EClient.h"
#include "E2EEventStream.h"
#include "E2EService.h"

using namespace e2e;
using nlohmann::json;

namespace {

class TvalStream : public ::testing::Test {
protected:
    TvalStream() : service({"-x", defaultTemplate}) {}
    void TearDown() override { EXPECT_EQ(service.stop(), 0) << service.stderrText(); }
    unsigned short port() const { return service.port(); }
    Response post(const std::string& target, const std::string& body) { return request(port(), "POST", target, {}, body); }
    Response put(const std::string& target, const std::string& body) { return request(port(), "PUT", target, {}, body); }

    // Events of `stream` that arrive within `wait`, as their data.
    static std::vector<std::string> drain(EventStream& stream, std::chrono::milliseconds wait = 300ms)
    {
        std::vector<std::string> data;
        while (auto event = stream.next(wait)) {
            EXPECT_EQ(event->name, "");
            data.push_back(event->data);
        }
        return data;
    }

    ServiceProcess service;
};

}  // namespace

TEST_F(TvalStream, OpensWithItsHeadersAndGreeting)
{
    Connection connection(port());
    connection.send(formatRequest("GET", "/tval/sse"));
    const std::string received = connection.readUntil("Bienvenue!\n\n");
    const std::string expected =
        "HTTP/1.1 200 OK\r\n"
        "Access-Control-Allow-Origin: *\r\n"
        "Access-Control-Allow-Methods: OPTIONS,PUT,GET,POST,DELETE\r\n"
        "Access-Control-Allow-Headers: Origin, X-Requested-With, Content-Type, Accept, Key, X-Korvo-Event-Connection-ID\r\n"
        "Access-Control-Expose-Headers: *\r\n"
        "Content-Type: text/event-stream\r\n"
        "Cache-Control: no-cache\r\n"
        "Connection: keep-alive\r\n"
        "Content-Encoding: identity\r\n"
        "X-Accel-Buffering: no\r\n"
        "Transfer-Encoding: identity\r\n"
        "\r\n"
        "\n\nretry: 3000\n\ndata: Bienvenue!\n\n";
    EXPECT_EQ(received, expected);
    // Any path of two or more segments ending in "sse" is a stream.
    EventStream other(port(), "/tval/any/sse");
    EXPECT_EQ(other.head().status, 200);
}

TEST_F(TvalStream, ProjectStateAndUiStatesEvents)
{
    EventStream stream(port(), "/tval/sse");
    post("/tval/zones", R"({"name":"A"})");
    post("/tval/zones", R"({"name":"B"})");
    EXPECT_EQ(drain(stream), std::vector<std::string>{"project_dirty"}) << "only the change from clean to dirty";

    post("/tval/ui_states", R"({"panel":1})");
    ASSERT_EQ(put("/tval/ui_states/1", R"({"a":1})").status, 200);
    EXPECT_EQ(drain(stream),
              std::vector<std::string>{
                  R"(application/json{"events":[{"obj":{"a":1,"id":1,"panel":1},"path":{"id":"1","type":"ui_states"}}]})"});

    ASSERT_EQ(request(port(), "GET", "/tval/api/system").status, 200);
    EXPECT_EQ(drain(stream), std::vector<std::string>{"project_up_to_date"});

    // Deleting a frame that does not exist leaves the state as it was: nothing to tell.
    request(port(), "DELETE", "/tval/frames/99");
    EXPECT_TRUE(drain(stream).empty());
}

// Once its greeting has arrived a stream receives the layer's events: a request made right after it
// is never lost to a stream still taking its place.
TEST_F(TvalStream, AGreetedStreamReceivesTheEventsOfTheNextRequest)
{
    for (int i = 1; i <= 50; ++i) {
        SCOPED_TRACE(i);
        EventStream stream(port(), "/tval/sse");
        const std::string id = std::to_string(i);
        ASSERT_EQ(post("/tval/api/job/start", R"({"id":)" + id + R"(,"method":"sync","status":"cancel"})").status, 200);
        const auto event = stream.next(2s);
        ASSERT_TRUE(event);
        EXPECT_NE(event->data.find(R"({"id":")" + id + R"(","status":"done"})"), std::string::npos) << event->data;
    }
}

TEST_F(TvalStream, JobStatusEvents)
{
    EventStream stream(port(), "/tval/sse");
    const auto r = post("/tval/api/job/start", R"({"id":5,"method":"sync","status":"cancel"})");
    EXPECT_EQ(r.body, R"({"id":5,"method":"sync","status":"done","type":"requests"})");
    const auto event = stream.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->data, R"(application/json{"events":[{"obj":{"id":"5","status":"done"},"path":{"attr":"status","type":"requests"}}]})");

    // Resolving out-of-sync devices answers the same; a frame command for a frame that does not exist,
    // nothing at all.
    post("/tval/api/job/start", R"({"id":6,"method":"sync","status":"udop"})");
    post("/tval/api/job/start", R"({"id":7,"frame_id":99,"method":"factory_reset"})");
    const auto data = drain(stream);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(json::parse(data[0].substr(std::string("application/json").size()))["events"][0]["obj"],
              json::parse(R"({"id":"6","status":"done"})"));
}

TEST_F(TvalStream, TheStreamOpenedLastTakesOver)
{
    auto first = std::make_unique<EventStream>(port(), "/tval/sse");
    EventStream second(port(), "/tval/sse");
    post("/tval/zones", R"({"name":"A"})");
    EXPECT_EQ(drain(second), std::vector<std::string>{"project_dirty"});
    EXPECT_TRUE(drain(*first, 100ms).empty());

    // Closing the older stream changes nothing for the newer one.
    first->connection().close();
    first.reset();
    std::this_thread::sleep_for(200ms);
    request(port(), "GET", "/tval/api/system");
    EXPECT_EQ(drain(second), std::vector<std::string>{"project_up_to_date"});
}

TEST_F(TvalStream, AStalledClientPastTheCapEndsOnlyItsOwnStream)
{
    // A native stream goes on meanwhile, watching one device.
    const auto managed = json::parse(request(port(), "GET", "/api/v1/system/devices").body);
    ASSERT_FALSE(managed.empty());
    const std::string device = managed[0].get<std::string>();
    EventStream other(port(), "/api/sse");
    ASSERT_EQ(subscription(port(), "POST", "/api/v1/devices/" + device + "/subscriptions", other.connectionId(), "{}").status, 200);

    // The stalled client reads its greeting, then nothing more.
    Connection stalled(port());
    stalled.send(formatRequest("GET", "/tval/sse"));
    stalled.readUntil("Bienvenue!\n\n");
    std::this_thread::sleep_for(200ms);  // registered as the layer's sink

    post("/tval/ui_states", "{}");
    const std::string bulk(512 * 1024, 'x');
    const auto reported = [&] {
        // The service reports the cut in its log.
        for (const auto& file : std::filesystem::directory_iterator(service.home().logDirectory())) {
            std::ifstream in(file.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("Event stream ended: its client does not keep up") != std::string::npos) return true;
        }
        return false;
    };
    bool cut = false;
    for (int i = 0; i < 200 && !cut; ++i) {  // at most 100 MiB of events; the routes answer all along
        ASSERT_EQ(put("/tval/ui_states/1", json{{"bulk", bulk}, {"n", i}}.dump()).status, 200);
        cut = reported();
    }
    EXPECT_TRUE(cut);
    EXPECT_TRUE(stalled.closedByPeer(30s)) << "the stalled stream ends";

    // Routes, the native stream and a new user-interface stream all go on.
    EXPECT_EQ(request(port(), "GET", "/tval/api/version").status, 200);
    EventStream fresh(port(), "/tval/sse");
    std::this_thread::sleep_for(200ms);
    request(port(), "GET", "/tval/api/system");
    EXPECT_EQ(drain(fresh), std::vector<std::string>{"project_up_to_date"});
    ASSERT_EQ(request(port(), "DELETE", "/api/v1/system/devices/" + device).status, 200);
    EXPECT_TRUE(other.waitFor([](const Event& e) { return e.name == "DeviceManager.DeviceUpdate"; }))
        << "the native stream still receives its events";
}
