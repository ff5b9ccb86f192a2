/*
 * Tests how HttpService dispatches a request. A stop handler catches only an exact GET of /stop.
 * Other requests go to the first registered connection handler whose accepts returns true, and a
 * request nobody claims lets its connection go. ClaimingHandler accepts by destination prefix and
 * only records what it is given.
 */
#include "HttpService.h"

#include <gtest/gtest.h>

#include "DefaultHttpConnectionHandler.h"
#include "FakeHttpConnection.h"

using namespace Common;
using Common::fakes::makeRequest;

namespace {

class ClaimingHandler : public IHttpServiceConnectionHandler {
public:
    explicit ClaimingHandler(std::string prefix) : prefix(std::move(prefix)) {}
    bool accepts(const std::string& method, const std::string& destination) override
    {
        // rfind from position 0 is a starts-with test, so an empty prefix accepts every
        // destination; the method is ignored.
        return destination.rfind(prefix, 0) == 0;
    }
    void createRequestHandler(const HttpRequest& request, std::shared_ptr<IHttpConnection>) override
    {
        served.push_back(request.method + " " + request.destination);
    }
    std::string prefix;
    std::vector<std::string> served;
};

}  // namespace

TEST(HttpService, OnlyAnExactGetOfStopStopsTheService)
{
    HttpService service;
    int stops = 0;
    auto fallback = std::make_shared<ClaimingHandler>("");
    service.setStopHandler([&] { ++stops; });
    service.addConnectionHandler(fallback);

    // Near misses: a query, a trailing slash, another method, a lower-case method and an
    // upper-case path. None stops the service; all five reach the fallback.
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/stop?now=1"}, {"GET", "/stop/"}, {"POST", "/stop"}, {"get", "/stop"}, {"GET", "/STOP"}}) {
        service(makeRequest(method, target), std::make_shared<fakes::FakeHttpConnection>());
    }
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(fallback->served.size(), 5u);

    // The exact request stops the service and is not also handed to the fallback.
    service(makeRequest("GET", "/stop"), std::make_shared<fakes::FakeHttpConnection>());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(fallback->served.size(), 5u);
}

TEST(HttpService, WithoutStopHandlerStopIsRoutedLikeAnyRequest)
{
    HttpService service;
    auto fallback = std::make_shared<ClaimingHandler>("");
    service.addConnectionHandler(fallback);
    // With no stop handler set, /stop gets no special treatment.
    service(makeRequest("GET", "/stop"), std::make_shared<fakes::FakeHttpConnection>());
    EXPECT_EQ(fallback->served, std::vector<std::string>{"GET /stop"});
}

TEST(HttpService, FirstAcceptingHandlerInListOrderServes)
{
    HttpService service;
    auto api = std::make_shared<ClaimingHandler>("/api");
    auto apiDevices = std::make_shared<ClaimingHandler>("/api/devices");
    auto rest = std::make_shared<ClaimingHandler>("");
    // /api is registered before /api/devices, so it wins for /api/devices: order decides, not the
    // longest prefix.
    service.addConnectionHandler(api);
    service.addConnectionHandler(apiDevices);
    service.addConnectionHandler(rest);
    service(makeRequest("GET", "/api/devices"), std::make_shared<fakes::FakeHttpConnection>());
    service(makeRequest("GET", "/tval"), std::make_shared<fakes::FakeHttpConnection>());
    EXPECT_EQ(api->served, std::vector<std::string>{"GET /api/devices"});
    EXPECT_TRUE(apiDevices->served.empty());
    EXPECT_EQ(rest->served, std::vector<std::string>{"GET /tval"});
}

TEST(HttpService, UnclaimedRequestReleasesTheConnection)
{
    HttpService service;
    service.addConnectionHandler(std::make_shared<ClaimingHandler>("/api"));
    auto connection = std::make_shared<fakes::FakeHttpConnection>();
    std::weak_ptr<fakes::FakeHttpConnection> weak = connection;
    service(makeRequest("GET", "/other"), std::move(connection));
    // Nothing keeps the connection once no handler claims it, so it is freed when the call
    // returns.
    EXPECT_TRUE(weak.expired());
}

TEST(HttpService, DefaultHandlerAcceptsEverything)
{
    DefaultHttpConnectionHandler handler;
    // Accepts even an empty method; OPTIONS is then answered 200.
    for (const std::string method : {"GET", "OPTIONS", "PATCH", ""}) EXPECT_TRUE(handler.accepts(method, "/any?x"));
    auto connection = std::make_shared<fakes::FakeHttpConnection>();
    handler.createRequestHandler(makeRequest("OPTIONS", "/api/devices"), connection);
    EXPECT_EQ(connection->status, 200);
}
