/*
 * End-to-end tests of the tval routes, each run against a service started as a separate process
 * from a template and reached over HTTP through the request helper. The Tval fixture starts one
 * service per test, offers one-line helpers for each HTTP verb, and on teardown requires the
 * process to stop with exit code 0. Its subclasses change only the environment or whether devices
 * are managed. The tests cover a table of routes with no frames, deeply nested bodies, concurrent
 * job registration, store/recall/reset through the system route, recalling a package without the
 * layer, and the user identifier derived from environment variables.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "E2EClient.h"
#include "E2EEventStream.h"
#include "E2EService.h"

using namespace e2e;
using nlohmann::json;

namespace {

// Takes the first list by value and appends the second, so shared lists such as corsHeaders are
// never changed by the call.
Headers with(Headers headers, const Headers& more)
{
    headers.insert(headers.end(), more.begin(), more.end());
    return headers;
}

Headers jsonHeaders(std::size_t length)
{
    // Expected headers for a 200 answer; the length is taken from the received body, so only the
    // header set and order are really under test.
    return with(corsHeaders, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(length)}});
}

Headers textHeaders(std::size_t length)
{
    // Expected headers for every non-200 answer that the table checks.
    return with(corsHeaders, {{"Content-Type", "text/plain charset=UTF-8"}, {"Content-Length", std::to_string(length)}});
}

// The service with the default template, which loads the user interface's layer.
class Tval : public ::testing::Test {
protected:
    // With withDevices false the template is written into the templates directory, so templates
    // must already be constructed; that is why it is declared before service. Each env entry is
    // passed to the service process, and an entry holding nullopt is how a subclass asks for that
    // variable to be absent.
    explicit Tval(std::map<std::string, std::optional<std::string>> env = {}, bool withDevices = true)
        : service({"-x", withDevices ? defaultTemplate : templateWithoutDevices(templates.path())}, std::move(env))
    {
    }

    // A crash or a nonzero exit status fails the test here, with the service's stderr attached to
    // the message.
    void TearDown() override { EXPECT_EQ(service.stop(), 0) << service.stderrText(); }

    unsigned short port() const { return service.port(); }
    Response get(const std::string& target) { return request(port(), "GET", target); }
    Response post(const std::string& target, const std::string& body) { return request(port(), "POST", target, {}, body); }
    Response put(const std::string& target, const std::string& body) { return request(port(), "PUT", target, {}, body); }
    Response del(const std::string& target) { return request(port(), "DELETE", target); }
    // Parses the body even after a failed status check, so a non-JSON error body makes json::parse
    // throw and ends the test.
    json getJson(const std::string& target)
    {
        const auto r = get(target);
        EXPECT_EQ(r.status, 200) << target;
        return json::parse(r.body);
    }

    TempHome templates;  // before the service, which may start from a template written here
    ServiceProcess service;
};

// No device is managed, so there is no frame.
class TvalWithoutFrames : public Tval {
protected:
    TvalWithoutFrames() : Tval({}, false) {}
};

}  // namespace

TEST_F(TvalWithoutFrames, RoutesThatNeedNoFrameAnswerWithTheirStatusesAndBodies)
{
    struct Case {
        std::string method, target, body;
        int status;
        std::string answer;  // "*" when only the status is checked
    };
    // The cases share one service and run in order, so the expected answers depend on that order.
    // Zone ids 1 and 2 come from the first two zone POSTs, and job ids 0 then 1 come from the two
    // registrations. Moving a case changes these numbers.
    const std::vector<Case> cases = {
        {"GET", "/tval/api/project_status", "", 200, R"({"project_dirty":false})"},
        {"GET", "/tval/frames", "", 200, "[]"},
        {"GET", "/tval/frames/1", "", 404, ""},
        {"GET", "/tval/channels", "", 200, "[]"},
        {"GET", "/tval/channels/1", "", 404, ""},
        {"GET", "/tval/impedances", "", 404, ""},
        {"GET", "/tval/impedances/7", "", 404, ""},
        {"GET", "/tval/api/all_frames_are_synced", "", 200, R"({"all_frames_are_synced":true})"},
        {"GET", "/tval/settings/1", "", 200, R"({"filename":"","project":"Default"})"},
        {"GET", "/tval/settings/1/more", "", 200, R"({"filename":"","project":"Default"})"},
        {"GET", "/tval/settings/2", "", 404, ""},
        {"GET", "/tval/settings", "", 404, ""},
        {"GET", "/tval/api/version/x", "", 404, ""},
        {"GET", "/tval/api", "", 404, ""},
        {"GET", "/tval/api/nothing", "", 404, ""},
        {"GET", "/tval", "", 404, ""},
        {"GET", "/tval/api/system?format=legacy", "", 405, ""},
        {"GET", "/tval/api/system?format=xml", "", 404, ""},
        {"GET", "/tval/zones", "", 404, ""},
        {"POST", "/tval/zones", R"({"name":"A"})", 200, R"({"id":1,"name":"A"})"},
        {"POST", "/tval/zones", R"({"name":"B"})", 200, R"({"id":2,"name":"B"})"},
        {"GET", "/tval/zones?name=B", "", 200, R"([{"id":2,"name":"B"}])"},
        {"GET", "/tval/zones/2/name", "", 200, "B"},
        {"PUT", "/tval/zones/1", R"({"name":null,"room":"Hall"})", 200, R"({"id":1,"room":"Hall"})"},
        {"DELETE", "/tval/zones/2", "", 200, "{}"},
        {"DELETE", "/tval/zones/9", "", 404, ""},
        {"POST", "/tval/zones", "{not json", 400, "Bad Request."},
        {"POST", "/tval/zones", R"({"tags":["a"]})", 400, "Bad Request."},  // no element name for the tags
        {"POST", "/tval/bad%20name", "{}", 400, "Bad Request."},
        {"POST", "/tval/api/job/register", R"({"a":1})", 200, R"({"a":1,"id":0})"},
        {"POST", "/tval/api/job/register", R"({"a":1})", 200, R"({"a":1,"id":1})"},
        {"POST", "/tval/api/job/start", R"({"a":1})", 200, R"({"a":1,"status":"done","type":"requests"})"},
        {"POST", "/tval/api/job/start", R"({"method":"sync","status":"udic"})", 500,
         "[json.exception.out_of_range.403] key 'id' not found'/tval/api/job/start'"},
        {"POST", "/tval/api/job/stop", "{}", 404, ""},
        {"POST", "/tval/api/subscribe", R"({"type":"frames","id":3,"attr":"name"})", 200, "{}"},
        {"POST", "/tval/api/unsubscribe", R"({"type":"channels","id":"4"})", 200, "{}"},
        {"POST", "/tval/api/subscribe", R"({"id":3})", 400, "Bad Request."},
        {"POST", "/tval/api/subscribe/x", "{}", 404, ""},
        {"POST", "/tval/api", "{}", 404, ""},
        {"POST", "/tval/settings/2", "{}", 404, ""},
        {"POST", "/tval/api/system?format=xml", "x", 404, ""},
        {"POST", "/tval/api/system", "not a package", 500, "*"},
        {"PUT", "/tval", "{}", 404, ""},
        {"PUT", "/tval/frames", "{}", 404, ""},
        {"PUT", "/tval/frames/1", "{}", 404, ""},
        {"PUT", "/tval/frames/1/other", "{}", 404, ""},
        {"PUT", "/tval/channels/1", "{}", 404, ""},
        {"PUT", "/tval/settings/2", "{}", 404, ""},
        {"DELETE", "/tval/api", "", 404, ""},
        {"DELETE", "/tval/api/other", "", 404, ""},
        {"DELETE", "/tval/frames/77", "", 200, "{}"},
        {"PATCH", "/tval/zones", "", 405, "Unable to serve request."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
        // Each case is sent with no extra headers, and GET and DELETE cases carry an empty body.
        const auto r = request(port(), c.method, c.target, {}, c.body);
        EXPECT_EQ(r.status, c.status);
        // A "*" answer skips the body check. It is used for the unreadable system package, whose
        // reason text is not compared.
        if (c.answer != "*") {
            EXPECT_EQ(r.body, c.answer);
        }
        if (c.method == "PATCH") continue;  // the default handler's own answer
        // Every 200 answer must carry JSON headers and every other status text headers, both with
        // a Content-Length equal to the body size.
        EXPECT_EQ(r.headers, c.status == 200 ? jsonHeaders(r.body.size()) : textHeaders(r.body.size()));
    }
    // Still serving.
    EXPECT_EQ(get("/tval/api/project_status").body, R"({"project_dirty":true})");
}

TEST_F(Tval, BodiesNestedTooDeepAreRefusedAndTheServiceGoesOn)
{
    // A body nested 100000 levels deep. Every target listed must refuse it with 400, and
    // afterwards the version route must still answer.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string target : {"/tval/zones", "/tval/api/job/register", "/tval/api/subscribe", "/tval/settings/1"}) {
        SCOPED_TRACE(target);
        const auto r = post(target, deep);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "Bad Request.");
    }
    EXPECT_EQ(put("/tval/ui_states", deep).status, 404);  // no such value yet: not even read
    // Creates ui_states/1 so that the next PUT reaches the body parser instead of stopping at 404.
    post("/tval/ui_states", "{}");
    EXPECT_EQ(put("/tval/ui_states/1", deep).status, 400);
    EXPECT_EQ(get("/tval/api/version").status, 200);
}

TEST_F(Tval, JobIdsAreUniqueUnderConcurrentClients)
{
    std::vector<std::thread> clients;
    std::mutex mutex;
    std::vector<std::int64_t> ids;
    // Four threads send 50 registrations each, 200 requests in all. The mutex guards only the ids
    // vector, so the requests themselves overlap.
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const auto r = request(port(), "POST", "/tval/api/job/register", {}, R"({"kind":"x"})");
                std::lock_guard guard(mutex);
                ids.push_back(json::parse(r.body).at("id").get<std::int64_t>());
            }
        });
    }
    for (auto& t : clients) t.join();
    const std::set<std::int64_t> unique(ids.begin(), ids.end());
    // 200 distinct ids whose smallest is 0 and largest 199 must be exactly 0 to 199, so no id is
    // repeated or skipped.
    EXPECT_EQ(unique.size(), 200u);
    EXPECT_EQ(*unique.begin(), 0);
    EXPECT_EQ(*unique.rbegin(), 199);
}

TEST_F(Tval, StoreRecallAndResetThroughTheSystemRoute)
{
    // A project name with a quote and a line break: the attachment header stays one clean header.
    ASSERT_EQ(post("/tval/settings/1", R"({"project":"Show \"A\"\nB","filename":"show.xml"})").status, 200);
    // After the recall this zone comes back with string leaves, "-3.5" for the gain and "1" for
    // the id, while the non-ASCII name survives unchanged.
    post("/tval/zones", R"({"name":"Bühne Süd","gain":-3.5})");
    const auto stored = get("/tval/api/system");
    ASSERT_EQ(stored.status, 200);
    EXPECT_EQ(stored.header("ContentType"), "application/octet-stream");
    // The attachment name is built from the project name, not from the filename field, with .xml
    // added. The expected value shows that the quote and line-break characters do not reach the
    // header.
    EXPECT_EQ(stored.header("Content-Disposition"), "attachment; filename = \"Show _A_B.xml\"");
    EXPECT_NE(stored.body.find("<Component name=\"TVAdaptationLayer\">"), std::string::npos);
    EXPECT_EQ(getJson("/tval/settings/1"), json::parse(R"({"project":"Show \"A\"\nB","filename":"show.xml"})"));

    // Change things, then recall what was stored: the members the project names come back, with
    // string leaves; members it does not name stay as they are.
    post("/tval/zones", R"({"name":"later"})");
    // The racks member is created after the store, so the package does not name it and the recall
    // leaves it in place.
    post("/tval/racks", R"({"name":"R"})");
    ASSERT_EQ(post("/tval/api/system", stored.body).status, 200);
    EXPECT_EQ(getJson("/tval/zones"), json::parse(R"([{"gain":"-3.5","id":"1","name":"Bühne Süd"}])"));
    EXPECT_EQ(getJson("/tval/racks"), json::parse(R"([{"id":1,"name":"R"}])"));
    EXPECT_EQ(getJson("/tval/api/project_status"), json::parse(R"({"project_dirty":false})"));

    // Reset returns to the state of the first recall (the template's).
    post("/tval/zones", R"({"name":"again"})");
    EXPECT_EQ(getJson("/tval/api/project_status"), json::parse(R"({"project_dirty":true})"));
    // Reset answers with an empty JSON object and brings back the template's project name.
    const auto reset = del("/tval/api/system");
    EXPECT_EQ(reset.status, 200);
    EXPECT_EQ(reset.body, "{}");
    EXPECT_EQ(getJson("/tval/settings/1").at("project"), "Default");
    EXPECT_EQ(getJson("/tval/api/project_status"), json::parse(R"({"project_dirty":false})"));

    // "Untitled" shows neither a project nor a file name.
    post("/tval/settings/1", R"({"project":"Untitled","filename":"x.xml"})");
    EXPECT_EQ(get("/tval/settings/1").body, R"({"filename":"","project":""})");

    // A package that cannot be read answers with the reason, and the system stays as it was.
    const auto malformed = post("/tval/api/system", "<Package><Header>");
    EXPECT_EQ(malformed.status, 500);
    // rfind with position 0 tests only whether the body starts with this prefix.
    EXPECT_EQ(malformed.body.rfind("Project store/recall failed!", 0), 0u) << malformed.body;
    // The filename is still empty from the Untitled settings above, which shows that the failed
    // recall changed nothing.
    EXPECT_EQ(getJson("/tval/settings/1").at("filename"), "");
    EXPECT_EQ(getJson("/tval/racks"), json::parse(R"([{"id":1,"name":"R"}])"));
}

TEST_F(Tval, RecallOfAPackageWithoutTheLayerKeepsTheUserInterfaceServed)
{
    post("/tval/zones", R"({"name":"A"})");
    // The template's package, cut down to the device layer and the extension.
    auto package = request(port(), "GET", "/api/v1/system").body;
    const auto begin = package.find("<Component name=\"TVAdaptationLayer\">");
    ASSERT_NE(begin, std::string::npos);
    package.erase(begin, package.find("</Component>", begin) + std::string("</Component>").size() - begin);
    ASSERT_EQ(request(port(), "POST", "/api/v1/system", {}, package).status, 200);

    // The layer is loaded again, empty, and keeps answering.
    const auto names = json::parse(request(port(), "GET", "/api/v1/components").body);
    EXPECT_NE(std::find(names.begin(), names.end(), "TVAdaptationLayer"), names.end()) << names;
    // The reloaded layer has no zones, so the list answers 404 and the next zone is given id 1
    // again.
    EXPECT_EQ(get("/tval/zones").status, 404);
    EXPECT_EQ(post("/tval/zones", R"({"name":"B"})").body, R"({"id":1,"name":"B"})");
    // And the next store keeps the user interface's data.
    EXPECT_NE(get("/tval/api/system").body.find("TVAdaptationLayer"), std::string::npos);
}

class TvalSession : public Tval {
protected:
    // Only USERNAME is set; the other environment variables are passed through unchanged.
    TvalSession() : Tval({{"USERNAME", "alice"}}) {}
};

TEST_F(TvalSession, UserIdIsTheNameBasedIdentifierOfTheUser)
{
    // The value has the form of a name-based UUID, the version digit 5 leading its third group.
    // The fixed value ties it to the user name given.
    EXPECT_EQ(get("/tval/api/session_info").body, R"({"user_id":"05736dc2-b60a-5d3f-9e5f-533a45e15f62"})");
}

class TvalNoUser : public Tval {
protected:
    // Removes all three variables the service may read for a user name.
    TvalNoUser() : Tval({{"USERNAME", std::nullopt}, {"USER", std::nullopt}, {"LOGNAME", std::nullopt}}) {}
};

TEST_F(TvalNoUser, WithoutAUserNameTheIdentifierIsThatOfUnknown)
{
    // With no user name available, the identifier is the fixed one produced for the name unknown.
    EXPECT_EQ(get("/tval/api/session_info").body, R"({"user_id":"36712892-b44e-560e-a602-04a6359960a3"})");
}
