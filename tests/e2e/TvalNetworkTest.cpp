/*
 * End-to-end tests of the discovery-settings route, each against its own service process started
 * from the default template. The settings document's listed networks are checked against the
 * machine's IPv4 addresses, read here through getifaddrs. The tests then switch the selection to
 * offline and back, polling the device list until all five devices agree on a state, and check
 * which POST bodies leave the selection unchanged or are refused.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "E2EClient.h"
#include "E2EService.h"

using namespace e2e;
using nlohmann::json;

namespace {

const std::string settingsRoute = "/tval/api/vesk_discovery_settings";

// The machine's IPv4 addresses, read here independently of the service.
std::set<std::string> machineAddresses()
{
    std::set<std::string> addresses;
    ifaddrs* list = nullptr;
    // If getifaddrs fails the set stays empty, so the comparison with the listed networks then
    // fails unless the service lists none either.
    if (::getifaddrs(&list) != 0) return addresses;
    for (auto* entry = list; entry; entry = entry->ifa_next) {
        // Entries without an address, and IPv6 ones, are skipped: only IPv4 addresses are
        // compared.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        addresses.insert(text);
    }
    ::freeifaddrs(list);
    return addresses;
}

class TvalNetwork : public ::testing::Test {
protected:
    TvalNetwork() : service({"-x", defaultTemplate}) {}
    // The service must exit with code 0 after each test; otherwise its stderr is printed with the
    // failure.
    void TearDown() override { EXPECT_EQ(service.stop(), 0) << service.stderrText(); }
    unsigned short port() const { return service.port(); }

    json settings() { return json::parse(request(port(), "GET", settingsRoute).body); }

    // The states of the five amplifiers' devices, once they all agree on `state` (or as they are then).
    bool allDevices(const std::string& state)
    {
        // 400 tries 25 ms apart give roughly ten seconds, plus request time, before giving up.
        for (int i = 0; i < 400; ++i) {
            const auto devices = json::parse(request(port(), "GET", "/api/v1/devices").body);
            // Exactly five devices, all in `state`, are required; any other count keeps polling.
            if (devices.size() == 5 &&
                std::all_of(devices.begin(), devices.end(), [&](const json& d) { return d.at("State") == state; }))
                return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

    ServiceProcess service;
};

}  // namespace

TEST_F(TvalNetwork, ListsTheMachinesInterfacesAndTheSelection)
{
    const auto document = settings();
    EXPECT_EQ(document.at("id"), 1);
    EXPECT_EQ(document.at("selected_ip"), "127.0.0.1");
    std::set<std::string> listed;
    for (const auto& [description, address] : document.at("networks").items()) listed.insert(address.get<std::string>());
    EXPECT_EQ(listed, machineAddresses());
}

TEST_F(TvalNetwork, OfflineAndBackAgain)
{
    ASSERT_TRUE(allDevices("insync"));

    auto start = std::chrono::steady_clock::now();
    auto r = request(port(), "POST", settingsRoute, {}, R"({"selected_ip":"offline","networks":{"x":"offline"}})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    // Going offline answers within two seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "offline waits for nothing";
    EXPECT_EQ(settings().at("selected_ip"), "offline");
    EXPECT_TRUE(allDevices("offline"));

    start = std::chrono::steady_clock::now();
    r = request(port(), "POST", settingsRoute, {}, R"({"selected_ip":"127.0.0.1"})");
    EXPECT_EQ(r.status, 200);
    // Selecting an interface again takes at least two seconds, the time devices get to be found.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s) << "devices are given time to be found";
    EXPECT_EQ(settings().at("selected_ip"), "127.0.0.1");
    EXPECT_TRUE(allDevices("insync"));
}

TEST_F(TvalNetwork, BodiesThatSelectNothingOrWhatTheExtensionRefuses)
{
    // An array, an empty object and networks without selected_ip are all answered 200 with "{}"
    // and keep the selection.
    for (const std::string body : {"[1,2]", "{}", R"({"networks":{}})"}) {
        SCOPED_TRACE(body);
        const auto r = request(port(), "POST", settingsRoute, {}, body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "{}");
        EXPECT_EQ(settings().at("selected_ip"), "127.0.0.1");
    }
    const auto refused = request(port(), "POST", settingsRoute, {}, R"({"selected_ip":"not an address"})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "Invalid settings: \"network\" must be \"offline\" or an interface address'" + settingsRoute + "'");
    EXPECT_EQ(settings().at("selected_ip"), "127.0.0.1");
    // A selected_ip that is not a string is a 400, unlike the 500 for an unknown address text.
    EXPECT_EQ(request(port(), "POST", settingsRoute, {}, R"({"selected_ip":1})").status, 400);
}
