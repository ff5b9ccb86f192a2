/*
 * Tests the Korvo connection handler end to end against a fake backend API and fake connections.
 * It covers which requests are accepted, how API results become HTTP replies, and how event
 * streams open, send events in order and get unregistered or cut off. It also covers how
 * subscription requests find their stream through the connection identifier header. Native owns
 * the fake API, the connection handler and every connection served. Streams open with held writes
 * so each test decides when a write completes.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <nlohmann/json.hpp>

#include "DeviceManagerDeviceUpdateEvent.h"
#include "FakeHttpConnection.h"
#include "HttpHeaderSets.h"
#include "KorvoEventRequestHandler.h"
#include "KorvoHttpConnectionHandler.h"
#include "KorvoIDGenerator.h"

using namespace Common;
using Common::fakes::makeRequest;
using Common::fakes::FakeHttpConnection;

namespace {

// Logs each call as "METHOD target body", with the body only when non-empty, and returns one
// configurable result. Subscribe and unsubscribe also keep the stream handler they were given.
class FakeAPI : public IBackendAPI {
public:
    void shutdown() override {}
    RequestResult handleGet(const std::string& target) override { return record("GET", target, ""); }
    RequestResult handlePut(const std::string& target, const std::string& body) override
    {
        return record("PUT", target, body);
    }
    RequestResult handlePost(const std::string& target, const std::string& body) override
    {
        return record("POST", target, body);
    }
    RequestResult handleDelete(const std::string& target) override { return record("DELETE", target, ""); }
    RequestResult handleSubscribe(const std::string& target, const std::string& body,
                                  std::shared_ptr<IEventHandler> stream) override
    {
        handlers.push_back(stream);
        return record("SUBSCRIBE", target, body);
    }
    RequestResult handleUnsubscribe(const std::string& target, const std::string& body,
                                    std::shared_ptr<IEventHandler> stream) override
    {
        handlers.push_back(stream);
        return record("UNSUBSCRIBE", target, body);
    }

    RequestResult record(const std::string& what, const std::string& target, const std::string& body)
    {
        calls.push_back(what + " " + target + (body.empty() ? "" : " " + body));
        return result;
    }

    // In the tests below a first field of 0 is answered 200 and 4 is answered 404.
    RequestResult result{0, "[]", {}};
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<IEventHandler>> handlers;
};


HttpHeaders cors(const HttpHeaders& more)
{
    auto h = makeCorsHeaders();
    appendHeaders(h, more);
    return h;
}

struct Native {
    // Runs before the members are destroyed, so pending operations on served connections are
    // dropped while the fake API and handler still exist.
    ~Native()
    {
        for (auto& connection : served) connection->dropPending();
    }

    FakeAPI api;
    std::vector<std::shared_ptr<FakeHttpConnection>> served;
    std::shared_ptr<KorvoHttpConnectionHandler> handler =
        std::make_shared<KorvoHttpConnectionHandler>([this]() -> IBackendAPI& { return api; });

    std::shared_ptr<FakeHttpConnection> serve(const HttpRequest& request, const std::string& body = "",
                                              bool holdWrites = false)
    {
        auto connection = std::make_shared<FakeHttpConnection>();
        connection->holdWrites = holdWrites;
        // The whole body arrives as one read chunk; an empty body queues no chunk at all.
        if (!body.empty()) connection->chunks.push_back(body);
        handler->createRequestHandler(request, connection);
        served.push_back(connection);
        return connection;
    }

    // Opens a stream whose writes are held; returns its connection and identifier text.
    std::pair<std::shared_ptr<FakeHttpConnection>, std::string> openStream()
    {
        auto connection = serve(makeRequest("GET", "/api/sse"), "", true);
        const auto& headers = *connection->headers;
        // The identifier is the last header the stream sends, as the header check in the opening
        // test confirms.
        return {connection, headers.back().second};
    }
};

}  // namespace

TEST(KorvoHttpConnectionHandler, AcceptsTheFourMethodsUnderApi)
{
    Native n;
    // The method must be one of four, exactly and in upper case, and the first non-empty path
    // segment must be exactly "api". Doubled slashes and a query are tolerated; "/apis" and "/API"
    // are not.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"GET", "/api", true},           {"DELETE", "/api/v1/system", true}, {"PUT", "//api//x", true},
        {"POST", "/api?x=1", true},      {"OPTIONS", "/api", false},         {"PATCH", "/api", false},
        {"GET", "/apis/x", false},       {"GET", "/API", false},             {"GET", "/", false},
        {"get", "/api", false},
    };
    for (const auto& [method, target, accepted] : cases) {
        SCOPED_TRACE(method + " " + target);
        EXPECT_EQ(n.handler->accepts(method, target), accepted);
    }
}

TEST(KorvoHttpRequestHandler, SuccessIsJsonAndFailureABareStatus)
{
    Native n;
    // Success sends JSON headers sized to the two-byte body "[]".
    auto ok = n.serve(makeRequest("GET", "/api/v1/devices"));
    EXPECT_EQ(n.api.calls, std::vector<std::string>{"GET /api/v1/devices"});
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->headers, cors(makeJsonContentHeaders(2)));
    EXPECT_EQ(ok->written(), "[]");

    n.api.result = {4, "not shown", {{"X-Extra", "1"}}};
    // Failure sends empty text headers followed by the API's extra headers, and writes no body
    // even though the result holds text.
    auto missing = n.serve(makeRequest("GET", "/api/v1/devices/x"));
    EXPECT_EQ(missing->status, 404);
    auto expected = cors(makeTextContentHeaders(0));
    expected.emplace_back("X-Extra", "1");
    EXPECT_EQ(missing->headers, expected);
    EXPECT_TRUE(missing->writes.empty());

    n.api.result = {0, "", {{"Content-Disposition", "attachment; filename = a.korvo"}}};
    // An empty success body still answers 200, with the extra header last and nothing written.
    auto put = n.serve(makeRequest("PUT", "/api/v1/components/vesk/settings", {{"Content-Length", "2"}}), "{}");
    EXPECT_EQ(n.api.calls.back(), "PUT /api/v1/components/vesk/settings {}");
    EXPECT_EQ(put->status, 200);
    EXPECT_EQ(put->headers->back().first, "Content-Disposition");
    EXPECT_TRUE(put->writes.empty());
}

TEST(KorvoEventRequestHandler, OpensWithHeadersAndGreetingCarryingTheSameIdentifier)
{
    Native n;
    auto [connection, id] = n.openStream();
    EXPECT_EQ(connection->status, 200);
    EXPECT_TRUE(connection->longLived);
    EXPECT_EQ(*connection->headers, cors({{"Content-Type", "text/event-stream"},
                                          {"Cache-Control", "no-cache"},
                                          {"Connection", "keep-alive"},
                                          {"Content-Encoding", "identity"},
                                          {"X-Accel-Buffering", "no"},
                                          {"X-Korvo-Event-Connection-ID", id}}));
    // The header value survives a parse and print round trip, so it is already in canonical form.
    EXPECT_EQ(KorvoIDGenerator::toString(KorvoIDGenerator::parseId(id)), id);
    ASSERT_EQ(connection->writes.size(), 1u);
    // Greeting, retry interval and identifier go out in one write, and the stream is registered
    // under that identifier.
    EXPECT_EQ(connection->writes[0], "\n\nretry: 3000\n\ndata: {\"Greeting\":\"Welcome!\",\"KorvoEventConnectionID\":\"" +
                                         id + "\"}\n\n");
    EXPECT_FALSE(n.handler->eventStreams().find(KorvoIDGenerator::parseId(id)).expired());
}

TEST(KorvoEventRequestHandler, EventsArrivingDuringAWriteFollowInOrderOneWriteAtATime)
{
    Native n;
    auto [connection, id] = n.openStream();
    auto stream = n.handler->eventStreams().find(KorvoIDGenerator::parseId(id)).lock();
    ASSERT_TRUE(stream);
    const auto first = KorvoIDGenerator::generateDeviceId("first");
    const auto second = KorvoIDGenerator::generateDeviceId("second");
    auto e1 = std::make_shared<DeviceManagerDeviceUpdateEvent>(first);
    auto e2 = std::make_shared<DeviceManagerDeviceUpdateEvent>(second);
    // Both events queue behind the greeting, whose write is still held.
    stream->getProxy()->handleEvent(e1);
    stream->getProxy()->handleEvent(e2);
    EXPECT_EQ(connection->writes.size(), 1u) << "the greeting is still being written";

    connection->completeWrite();
    ASSERT_EQ(connection->writes.size(), 2u);
    const auto frame = [](const Identifier& device) {
        return "event:DeviceManager.DeviceUpdate\ndata:" +
               nlohmann::json{{"EventName", "DeviceManager.DeviceUpdate"}, {"UUID", KorvoIDGenerator::toString(device)}}.dump() +
               "\n\n";
    };
    // Both waited behind the greeting; they go out together, in emission order.
    EXPECT_EQ(connection->writes[1], frame(first) + frame(second));
    // A third event waits behind the write in flight; the last completion finds nothing queued and
    // writes nothing.
    stream->getProxy()->handleEvent(e1);
    EXPECT_EQ(connection->writes.size(), 2u) << "one write in flight at a time";
    connection->completeWrite();
    ASSERT_EQ(connection->writes.size(), 3u);
    EXPECT_EQ(connection->writes[2], frame(first));
    connection->completeWrite();
    EXPECT_EQ(connection->writes.size(), 3u);
}

TEST(KorvoEventRequestHandler, ClientThatLeavesIsUnregisteredAndItsProxyGoesQuiet)
{
    Native n;
    auto [connection, id] = n.openStream();
    std::shared_ptr<IEventHandler> proxy = n.handler->eventStreams().find(KorvoIDGenerator::parseId(id)).lock()->getProxy();
    // Bytes from the client are read and ignored; the stream stays registered.
    connection->feed("ignored bytes from the client");
    EXPECT_FALSE(n.handler->eventStreams().find(KorvoIDGenerator::parseId(id)).expired());

    connection->readError = boost::asio::error::eof;
    // End of file on the read both unregisters the stream and closes the connection.
    connection->feed("");  // the pending read now ends with end of file
    EXPECT_TRUE(n.handler->eventStreams().find(KorvoIDGenerator::parseId(id)).expired());
    EXPECT_TRUE(connection->closed);
    // The greeting write still holds the stream; once it completes, nothing is left.
    connection->completeWrite(boost::asio::error::operation_aborted);
    // The proxy taken earlier no longer reaches a stream, so no second write appears.
    proxy->handleEvent(std::make_shared<DeviceManagerDeviceUpdateEvent>(Identifier{}));
    EXPECT_EQ(connection->writes.size(), 1u);
}

TEST(KorvoEventRequestHandler, ClientThatStopsReadingIsCutOffBeyondThePendingLimit)
{
    Native n;
    auto [connection, id] = n.openStream();
    auto stream = n.handler->eventStreams().find(KorvoIDGenerator::parseId(id)).lock();
    auto event = std::make_shared<DeviceManagerDeviceUpdateEvent>(Identifier{});
    const std::size_t frameData = 90;  // rendered size of this event's data, roughly
    // Writes are held, so pending bytes only grow. The bound sends ten frames more than
    // maxPendingBytes allows at that size, and the loop stops as soon as the connection closes.
    for (std::size_t sent = 0; sent < EventStreamRequestHandler::maxPendingBytes / frameData + 10 && !connection->closed; ++sent)
        stream->handleEvent(event);
    EXPECT_TRUE(connection->closed);
    // Cutting a client off also removes its stream from the registry.
    EXPECT_TRUE(n.handler->eventStreams().find(KorvoIDGenerator::parseId(id)).expired());
}

TEST(KorvoEventSubscriptionHandler, FindsTheStreamByItsIdentifierInAnyAcceptedForm)
{
    Native n;
    auto [connection, id] = n.openStream();
    std::string upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::string bare = id;
    bare.erase(std::remove(bare.begin(), bare.end(), '-'), bare.end());
    // The canonical, upper-case, hyphen-free and braced forms all resolve to the same stream's
    // proxy.
    for (const std::string& form : {id, upper, bare, "{" + id + "}"}) {
        SCOPED_TRACE(form);
        auto c = n.serve(makeRequest("POST", "/api/v1/devices/subscriptions",
                                     {{"X-Korvo-Event-Connection-ID", form}, {"Content-Length", "2"}}),
                         "{}");
        EXPECT_EQ(c->status, 200);
        ASSERT_FALSE(n.api.handlers.empty());
        EXPECT_EQ(n.api.handlers.back(), n.handler->eventStreams().find(KorvoIDGenerator::parseId(id)).lock()->getProxy());
    }
    EXPECT_EQ(n.api.calls.back(), "SUBSCRIBE /api/v1/devices/subscriptions {}");

    // Content-Length 8 covers the seven-byte JSON plus the trailing space, which reaches the API
    // intact.
    auto del = n.serve(makeRequest("DELETE", "/api/v1/devices/x/objects/4096/subscriptions",
                                   {{"X-Korvo-Event-Connection-ID", id}, {"Content-Length", "8"}}),
                       R"({"a":1})" " ");
    EXPECT_EQ(del->status, 200);
    EXPECT_EQ(n.api.calls.back(), R"(UNSUBSCRIBE /api/v1/devices/x/objects/4096/subscriptions {"a":1} )");
    // Unlike the base rule for PUT and POST, a DELETE with no body still reaches the API.
    auto delNoBody = n.serve(makeRequest("DELETE", "/api/v1/devices/subscriptions", {{"X-Korvo-Event-Connection-ID", id}}));
    EXPECT_EQ(delNoBody->status, 200);
    EXPECT_EQ(n.api.calls.back(), "UNSUBSCRIBE /api/v1/devices/subscriptions");
}

TEST(KorvoEventSubscriptionHandler, MissingUnknownOrMalformedIdentifierAndOtherMethods)
{
    Native n;
    auto [connection, id] = n.openStream();
    const std::string target = "/api/v1/devices/subscriptions";
    // The header name must match exactly, unlike Content-Length. Problems with the identifier, and
    // GET, give 405, while PUT gives 400. Every reply is empty text with CORS headers.
    const std::vector<std::tuple<std::string, std::string, HttpHeaders, int>> cases = {
        {"no header", "POST", {}, 405},
        {"lower-case header name", "POST", {{"x-korvo-event-connection-id", id}}, 405},
        {"unknown stream", "POST", {{"X-Korvo-Event-Connection-ID", KorvoIDGenerator::toString(KorvoIDGenerator::generateRandomId())}}, 405},
        {"not an identifier", "POST", {{"X-Korvo-Event-Connection-ID", "hello"}}, 405},
        {"read", "GET", {{"X-Korvo-Event-Connection-ID", id}}, 405},
        {"put", "PUT", {{"X-Korvo-Event-Connection-ID", id}}, 400},
    };
    for (auto [name, method, headers, status] : cases) {
        SCOPED_TRACE(name);
        headers.emplace_back("Content-Length", "2");
        auto c = n.serve(makeRequest(method, target, headers), "{}");
        EXPECT_EQ(c->status, status);
        EXPECT_EQ(c->headers, cors(makeTextContentHeaders(0)));
        EXPECT_TRUE(c->writes.empty());
    }
    // No failing case reaches the API.
    EXPECT_TRUE(n.api.calls.empty());
}
