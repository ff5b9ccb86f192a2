/*
 * Tests the base request handler through a fake connection. It reads a request body sized by
 * Content-Length and writes a response body in bounded chunks, one write at a time. It maps
 * exceptions from a route to status codes, answers OPTIONS and refuses other methods itself, and
 * lets go of itself once nothing is pending. RecordingHandler counts each subclass hook and can
 * answer or throw on demand, and Fixture pairs one with a fresh fake connection.
 */
#include "HttpServiceAsyncRequestHandler.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <nlohmann/json.hpp>

#include "FakeHttpConnection.h"
#include "HttpHeaderSets.h"

using namespace Common;
using Common::fakes::FakeHttpConnection;
using Common::fakes::makeRequest;

namespace {

// Records what reaches the subclass hooks; optionally answers with a body or throws.
class RecordingHandler : public HttpServiceAsyncRequestHandler {
public:
    using HttpServiceAsyncRequestHandler::HttpServiceAsyncRequestHandler;

    void handleRequest() override
    {
        ++handled;
        // Copied before the thrower runs, so a test can see what arrived even when the route then
        // fails.
        receivedBody = requestBody;
        if (toThrow) toThrow();
        // With no answer nothing is sent here, so a thrown exception leaves the whole reply to the
        // base class.
        if (!answer.empty()) {
            responseBody = answer;
            getConnection()->setStatus(200);
            getConnection()->setHeaders({});
            writeBody();
        }
    }
    void onReadError(const IHttpConnection::ErrorCode&) override { ++readErrors; }
    void onWriteError(const IHttpConnection::ErrorCode&) override { ++writeErrors; }
    void onWriteComplete() override { ++writesCompleted; }

    int handled = 0, readErrors = 0, writeErrors = 0, writesCompleted = 0;
    std::string receivedBody;
    std::string answer;
    std::function<void()> toThrow;
};

struct Fixture {
    std::shared_ptr<FakeHttpConnection> connection = std::make_shared<FakeHttpConnection>();
    std::shared_ptr<RecordingHandler> handler;

    explicit Fixture(HttpRequest request) { handler = std::make_shared<RecordingHandler>(std::move(request), connection); }
};

// Builds the expected header list: the CORS headers first, then the given ones, in that order.
HttpHeaders corsPlus(const HttpHeaders& more)
{
    auto h = makeCorsHeaders();
    appendHeaders(h, more);
    return h;
}

}  // namespace

// 10000 bytes split as 4096 + 4096 + 1808. onWriteComplete fires once for the whole body, not once
// per chunk.
TEST(HttpServiceAsyncRequestHandler, ResponseBodyIsWrittenInChunksOfAtMost4096Bytes)
{
    Fixture f(makeRequest("GET", "/api/x"));
    f.handler->answer = std::string(10000, 'r');
    f.handler->start();
    ASSERT_EQ(f.connection->writes.size(), 3u);
    EXPECT_EQ(f.connection->writes[0].size(), 4096u);
    EXPECT_EQ(f.connection->writes[1].size(), 4096u);
    EXPECT_EQ(f.connection->writes[2].size(), 1808u);
    EXPECT_EQ(f.connection->written(), f.handler->answer);
    EXPECT_EQ(f.handler->writesCompleted, 1);
}

TEST(HttpServiceAsyncRequestHandler, NextChunkWaitsForThePreviousWrite)
{
    Fixture f(makeRequest("GET", "/api/x"));
    // Held writes stay pending until completeWrite, so 5000 bytes (4096 + 904) show the second
    // chunk is only issued after the first finishes.
    f.connection->holdWrites = true;
    f.handler->answer = std::string(5000, 'r');
    f.handler->start();
    EXPECT_EQ(f.connection->writes.size(), 1u);
    f.connection->completeWrite();
    EXPECT_EQ(f.connection->writes.size(), 2u);
    EXPECT_EQ(f.handler->writesCompleted, 0);
    f.connection->completeWrite();
    EXPECT_EQ(f.handler->writesCompleted, 1);
}

TEST(HttpServiceAsyncRequestHandler, WriteErrorStopsTheBody)
{
    Fixture f(makeRequest("GET", "/api/x"));
    // Every write fails, so the body stops after its first chunk with one onWriteError and no
    // onWriteComplete.
    f.connection->writeError = boost::asio::error::broken_pipe;
    f.handler->answer = std::string(10000, 'r');
    f.handler->start();
    EXPECT_EQ(f.connection->writes.size(), 1u);
    EXPECT_EQ(f.handler->writeErrors, 1);
    EXPECT_EQ(f.handler->writesCompleted, 0);
}

TEST(HttpServiceAsyncRequestHandler, BodyArrivingInChunksIsHandedOverOnceAndWhole)
{
    std::string body;
    for (int i = 0; i < 10000; ++i) body.push_back(static_cast<char>('a' + i % 26));
    Fixture f(makeRequest("POST", "/api/x", {{"Content-Length", "10000"}}));
    // These three chunks give 6000 of 10000 bytes and then the read stays pending, so nothing is
    // handled until feed supplies the rest. Only the missing 4000 bytes of that feed are kept.
    f.connection->chunks = {body.substr(0, 1), body.substr(1, 999), body.substr(1000, 5000)};
    f.handler->start();
    EXPECT_EQ(f.handler->handled, 0);
    f.connection->feed(body.substr(6000) + "trailing bytes past the announced length");
    EXPECT_EQ(f.handler->handled, 1);
    EXPECT_EQ(f.handler->receivedBody, body);
    // Each read asks for no more than what is still missing.
    EXPECT_EQ(f.connection->readSizes, (std::vector<std::size_t>{10000, 9999, 9000, 4000}));
}

TEST(HttpServiceAsyncRequestHandler, BodyLengthHeaderIsFoundWhateverItsCase)
{
    // Each case announces three bytes while eight arrive in one chunk, so "abc" proves both which
    // header was used and that extra bytes are dropped.
    const std::vector<HttpHeaders> cases = {
        {{"content-length", "3"}},
        {{"CONTENT-LENGTH", "3"}},
        {{"Content-length", "3"}},
        {{"X-Other", "9"}, {"Content-Length", "3"}, {"content-length", "5"}},  // the first one counts
        {{"Content-Length", "3abc"}},                                           // leading decimal
    };
    for (const auto& headers : cases) {
        SCOPED_TRACE(headers.back().first + ": " + headers.back().second);
        Fixture f(makeRequest("PUT", "/api/x", headers));
        f.connection->chunks = {"abcdefgh"};
        f.handler->start();
        EXPECT_EQ(f.handler->handled, 1);
        EXPECT_EQ(f.handler->receivedBody, "abc");
    }
}

TEST(HttpServiceAsyncRequestHandler, PutOrPostWithoutBodyLengthGetsNoResponse)
{
    // A length that is missing, zero or not a number gets no route call, no status, no headers and
    // no read: the request is left unanswered.
    const std::vector<std::pair<std::string, HttpHeaders>> cases = {
        {"PUT", {}}, {"POST", {{"Content-Length", "0"}}}, {"PUT", {{"Content-Length", "none"}}}};
    for (const auto& [method, headers] : cases) {
        SCOPED_TRACE(method);
        Fixture f(makeRequest(method, "/api/x", headers));
        f.handler->start();
        EXPECT_EQ(f.handler->handled, 0);
        EXPECT_FALSE(f.connection->status.has_value());
        EXPECT_FALSE(f.connection->headers.has_value());
        EXPECT_TRUE(f.connection->readSizes.empty());
    }
}

TEST(HttpServiceAsyncRequestHandler, OversizedBodyIsRefusedUnread)
{
    // One byte over 64 MiB is answered 413 before any read is issued.
    Fixture f(makeRequest("POST", "/api/x", {{"Content-Length", std::to_string(64 * 1024 * 1024 + 1)}}));
    f.handler->start();
    EXPECT_EQ(f.handler->handled, 0);
    EXPECT_EQ(f.connection->status, 413);
    EXPECT_TRUE(f.connection->readSizes.empty());
}

TEST(HttpServiceAsyncRequestHandler, OtherMethodsAreHandledAtOnceWithoutReadingABody)
{
    // For DELETE an announced length is ignored and no body is read.
    Fixture f(makeRequest("DELETE", "/api/x", {{"Content-Length", "5"}}));
    f.handler->start();
    EXPECT_EQ(f.handler->handled, 1);
    EXPECT_TRUE(f.connection->readSizes.empty());
}

TEST(HttpServiceAsyncRequestHandler, ReadErrorEndsTheRequest)
{
    // End of file after 3 of 10 bytes reports one read error and never reaches handleRequest.
    Fixture f(makeRequest("POST", "/api/x", {{"Content-Length", "10"}}));
    f.connection->chunks = {"abc"};
    f.connection->readError = boost::asio::error::eof;
    f.handler->start();
    EXPECT_EQ(f.handler->readErrors, 1);
    EXPECT_EQ(f.handler->handled, 0);
}

TEST(HttpServiceAsyncRequestHandler, ThrowingRouteIsAnsweredAndContained)
{
    struct Case {
        std::string name;
        std::function<void()> thrower;
        int status;
    };
    // Input errors from the JSON library (parse, type, out_of_range, invalid_iterator) and
    // std::invalid_argument or std::out_of_range give 400. Any other std exception or a non-std
    // throw gives 500. Each reply has CORS and empty text headers and writes no body.
    const std::vector<Case> cases = {
        {"json parse", [] { [[maybe_unused]] const auto ignored = nlohmann::json::parse("{"); }, 400},
        {"json type", [] { [[maybe_unused]] const auto ignored = nlohmann::json(1).get<std::string>(); }, 400},
        {"json missing key", [] { [[maybe_unused]] const auto ignored = nlohmann::json::object().at("x"); }, 400},
        {"json iterator", [] { [[maybe_unused]] const auto ignored = nlohmann::json(1).erase(nlohmann::json::array({1}).begin()); }, 400},
        // A failed JSON patch test is not one of the library's input errors.
        {"json other", [] { [[maybe_unused]] const auto ignored = nlohmann::json{{"a", 2}}.patch(nlohmann::json::parse(R"([{"op":"test","path":"/a","value":1}])")); }, 500},
        {"invalid_argument", [] { throw std::invalid_argument("invalid stoul argument"); }, 400},
        {"out_of_range", [] { throw std::out_of_range("stoul argument out of range"); }, 400},
        {"runtime_error", [] { throw std::runtime_error("boom"); }, 500},
        {"not a std exception", [] { throw 42; }, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(makeRequest("GET", "/api/x"));
        f.handler->toThrow = c.thrower;
        f.handler->start();
        EXPECT_EQ(f.connection->status, c.status);
        EXPECT_EQ(f.connection->headers, corsPlus(makeTextContentHeaders(0)));
        EXPECT_TRUE(f.connection->writes.empty());
    }
}

TEST(HttpServiceAsyncRequestHandler, BaseAnswersOptionsAndRefusesEverythingElse)
{
    {
        Fixture f(makeRequest("OPTIONS", "/api/x"));
        // Only the fixture's connection is used. The handler under test is the base class itself,
        // built directly.
        auto handler = std::make_shared<HttpServiceAsyncRequestHandler>(makeRequest("OPTIONS", "/api/x"), f.connection);
        handler->start();
        EXPECT_EQ(f.connection->status, 200);
        EXPECT_EQ(f.connection->headers, corsPlus({{"Content-Length", "0"}}));
        EXPECT_TRUE(f.connection->writes.empty());
    }
    for (const std::string method : {"GET", "PATCH", "DELETE"}) {
        SCOPED_TRACE(method);
        auto connection = std::make_shared<FakeHttpConnection>();
        std::make_shared<HttpServiceAsyncRequestHandler>(makeRequest(method, "/api/x"), connection)->start();
        // The refusal carries no CORS headers, asks to close the connection, and its 24-byte body
        // matches its Content-Length.
        EXPECT_EQ(connection->status, 405);
        EXPECT_EQ(connection->headers,
                  (HttpHeaders{{"Content-Type", "text/plain charset=UTF-8"}, {"Content-Length", "24"}, {"Connection", "close"}}));
        EXPECT_EQ(connection->written(), "Unable to serve request.");
    }
}

TEST(HttpServiceAsyncRequestHandler, HandlerIsReleasedWhenNothingIsPending)
{
    auto connection = std::make_shared<FakeHttpConnection>();
    std::weak_ptr<HttpServiceAsyncRequestHandler> weak;
    {
        auto handler = std::make_shared<HttpServiceAsyncRequestHandler>(makeRequest("GET", "/api/x"), connection);
        weak = handler;
        // With nothing pending once start returns, the last owner is this scope, so leaving it
        // destroys the handler.
        handler->start();
    }
    EXPECT_TRUE(weak.expired());

    connection->holdWrites = true;
    {
        auto handler = std::make_shared<HttpServiceAsyncRequestHandler>(makeRequest("GET", "/api/x"), connection);
        weak = handler;
        handler->start();
    }
    // A held write keeps the handler alive until completeWrite runs its callback.
    EXPECT_FALSE(weak.expired()) << "a pending write keeps the handler";
    connection->completeWrite();
    EXPECT_TRUE(weak.expired());
}
