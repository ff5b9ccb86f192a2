/*
 * Exercises the service's HTTP front end over raw sockets: CORS answers to OPTIONS, 405 for
 * requests no handler serves, the unanswered /stop, body reading, 100-continue, malformed
 * requests, the body size limit, and clients that leave early. Each FrontEnd test gets a fresh
 * ServiceProcess from the fixture member. Connection is used where the test must control bytes and
 * timing, request where a whole exchange is enough. A separate test stops a service and checks its
 * log file's name and its start, stop and run lines.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "E2EClient.h"
#include "E2EService.h"

using namespace e2e;

namespace {

// The exact header list of a 405, compared in order; 24 is the length of "Unable to serve
// request.".
const Headers unservedHeaders = {
    {"Content-Type", "text/plain charset=UTF-8"}, {"Content-Length", "24"}, {"Connection", "close"}};

// The whole fixed reply to malformed input, compared byte for byte; 12 is the length of "Bad
// Request.".
const std::string badRequest =
    "HTTP/1.0 400 Bad Request\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nBad Request.";

class FrontEnd : public ::testing::Test {
protected:
    ServiceProcess service;
};

}  // namespace

TEST_F(FrontEnd, OptionsOnAnyPathGetsTheCorsHeaders)
{
    Headers expected = corsHeaders;
    expected.emplace_back("Content-Length", "0");
    // Includes /stop and a query string to show OPTIONS gets the same answer whatever the target.
    for (const std::string target : {"/api/devices", "/tval/frames", "/", "/stop", "/anything?x=1"}) {
        SCOPED_TRACE(target);
        const auto r = request(service.port(), "OPTIONS", target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.reason, "OK");
        EXPECT_EQ(r.headers, expected);  // exactly these, in this order
        EXPECT_EQ(r.body, "");
    }
}

TEST_F(FrontEnd, UnservedRequestsGet405)
{
    struct Case {
        std::string method, target, body;
    };
    // Near misses of served routes: /stop with a query, a trailing slash or a method other than
    // GET is not the stop route, and /apis is not /api.
    const std::vector<Case> cases = {
        {"GET", "/apis/x", ""},   {"PATCH", "/api/devices", ""}, {"GET", "/stop?now=1", ""},
        {"GET", "/stop/", ""},    {"POST", "/stop", "x"},       {"DELETE", "/", ""},
        {"HEAD", "/whatever", ""}, {"PUT", "/tval/frames/3", R"({"power_status":0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const auto r = request(service.port(), c.method, c.target, {}, c.body);
        EXPECT_EQ(r.status, 405);
        EXPECT_EQ(r.headers, unservedHeaders);
        // A HEAD reply carries the same headers but no body, so only the body check is skipped.
        if (c.method != "HEAD") {
            EXPECT_EQ(r.body, "Unable to serve request.");
        }
    }
    EXPECT_TRUE(service.running());
}

TEST_F(FrontEnd, StopEndsTheServiceWithoutAnAnswer)
{
    Connection c(service.port());
    c.send("GET /stop HTTP/1.1\r\nHost: x\r\n\r\n");
    // An empty read means nothing was sent before the connection ended.
    EXPECT_EQ(c.readAll(), "");
    EXPECT_EQ(service.stop(), 0);
}

TEST_F(FrontEnd, BodylessPutOrPostGetsNoResponse)
{
    // No Content-Length at all and a zero Content-Length, with the header name in either case, all
    // count as no body.
    for (const std::string head : {"PUT /x HTTP/1.1\r\nHost: x\r\n\r\n",
                                    "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
                                    "PUT /x HTTP/1.1\r\nHost: x\r\ncontent-length: 0\r\n\r\n"}) {
        SCOPED_TRACE(head);
        Connection c(service.port());
        c.send(head);
        EXPECT_TRUE(c.closedByPeer());
        EXPECT_EQ(c.readAll(1s), "");
    }
}

TEST_F(FrontEnd, BodyArrivingInPiecesIsReadWholeBeforeTheAnswer)
{
    const std::string body(10000, 'b');
    Connection c(service.port());
    // The header name in capitals checks that Content-Length is recognised regardless of case.
    c.send("POST /upload HTTP/1.1\r\nHost: x\r\nCONTENT-LENGTH: 10000\r\n\r\n");
    for (std::size_t sent = 0; sent < body.size(); sent += 2500) {
        // Before each of the four 2500-byte pieces, 100 ms of silence is expected; only after the
        // last piece may an answer come.
        EXPECT_EQ(c.readSome(100ms), "") << "answered before the body was complete";
        c.send(body.substr(sent, 2500));
    }
    const auto r = parseResponse(c.readAll());
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, "Unable to serve request.");
}

TEST_F(FrontEnd, ExpectContinueIsAnswered)
{
    Connection c(service.port());
    c.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    // Reading stops at the blank line, so the interim 100 Continue is read on its own before the
    // body is sent.
    EXPECT_EQ(c.readUntil("\r\n\r\n", 5s), "HTTP/1.1 100 Continue\r\n\r\n");
    c.send("abc");
    EXPECT_EQ(parseResponse(c.readAll()).status, 405);
}

TEST_F(FrontEnd, MalformedRequestsGetTheFixedBadRequestText)
{
    // A garbage request line, an unknown version, no version, a non-numeric and a negative
    // Content-Length, and a header line without a colon.
    for (const std::string raw : {"garbage\r\n\r\n", "GET / HTTP/9.9\r\n\r\n", "GET /\r\n\r\n",
                                  "POST /x HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
                                  "POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
                                  "GET / HTTP/1.1\r\nBad Header Line\r\n\r\n"}) {
        SCOPED_TRACE(raw);
        Connection c(service.port());
        c.send(raw);
        EXPECT_EQ(c.readAll(), badRequest);
    }
    EXPECT_TRUE(service.running());
}

TEST_F(FrontEnd, OversizedBodyIsRefusedWithoutReadingIt)
{
    Connection c(service.port());
    // 67108865 is one byte over 64 MiB (67108864); the body is never sent, so the 413 shows the
    // refusal comes from the header alone.
    c.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 67108865\r\n\r\n");
    const auto r = parseResponse(c.readAll());
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.header("Connection"), "close");
}

TEST_F(FrontEnd, ClientsThatLeaveEarlyDoNotDisturbTheService)
{
    for (int i = 0; i < 20; ++i) {
        Connection c(service.port());
        // Odd i sends 3 of 100 promised body bytes, even i half a request line, and the connection
        // is dropped when c leaves scope.
        c.send(i % 2 ? "POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc" : "GET /x HTT");
    }
    EXPECT_EQ(request(service.port(), "OPTIONS", "/").status, 200);
    EXPECT_TRUE(service.running());
}

TEST(FrontEndLog, LogFileUnderHomeHasOpeningTextAndRecordFormat)
{
    std::filesystem::path logDir;
    {
        ServiceProcess service;
        logDir = service.home().logDirectory();
        ASSERT_EQ(service.stop(), 0);
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(logDir)) files.push_back(e.path());
        ASSERT_EQ(files.size(), 1u);
        // Three digit groups of eight, six and six, separated by dashes after the tova prefix.
        EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(tova-\d{8}-\d{6}-\d{6}\.log)")));
        std::ifstream in(files[0]);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), "+++ Start +++");
        EXPECT_EQ(lines.back(), "--- Stop ---");
        // A time of day with microseconds, the level, the source file and line, then the message.
        const std::regex run(R"(\d\d:\d\d:\d\d\.\d{6} \[info\] HttpServiceApp\.cpp:\d+> Run HTTP Service\.)");
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, run); }));
    }
}
