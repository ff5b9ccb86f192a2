// The user interface's API under load, against the built service with the default template:
//  1. configuration reads: GET of one collection item, four clients, a fresh connection per request;
//  2. configuration writes: POST into a collection (each answer carries the new id), four clients;
//  3. events: one user-interface stream; ui_states PUTs one after another, each event timed from the
//     moment its request is sent to the moment its frame is read from the stream.
// Usage: TvalBench [seconds per phase] [collection items before the phases]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "E2EClient.h"
#include "E2EEventStream.h"
#include "E2EService.h"

using namespace e2e;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

// Requests per second of `call` from four clients for `seconds`.
template <typename Call>
double throughput(int seconds, Call call)
{
    std::atomic<long> done{0};
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            for (long i = t; Clock::now() < end; i += 4) done += call(i) ? 1 : 0;
        });
    }
    for (auto& c : clients) c.join();
    return done / static_cast<double>(seconds);
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::stoi(argv[1]) : 10;
    const int items = argc > 2 ? std::stoi(argv[2]) : 1000;
    ServiceProcess service({"-x", std::string(KORVO_SOURCE_DIR) + "/share/templates/default.korvo"});
    const auto port = service.port();

    json collection = json::array();
    for (int i = 1; i <= items; ++i) collection.push_back({{"id", i}, {"name", "Rack " + std::to_string(i)}, {"slots", 8}});
    request(port, "POST", "/tval/racks", {}, collection.dump());

    const double reads = throughput(seconds, [&](long i) {
        return request(port, "GET", "/tval/racks/" + std::to_string(1 + i % items)).status == 200;
    });
    std::cout << "configuration GET: " << reads << " req/s (" << items << " items in the collection)" << std::endl;

    const double writes = throughput(seconds, [&](long) {
        return request(port, "POST", "/tval/racks", {}, R"({"name":"added","slots":4})").status == 200;
    });
    std::cout << "configuration POST: " << writes << " req/s (the collection grew to "
              << json::parse(request(port, "GET", "/tval/racks").body).size() << " items)" << std::endl;

    request(port, "POST", "/tval/ui_states", {}, "{}");
    EventStream stream(port, "/tval/sse");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<double> latencies;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (long i = 0; Clock::now() < end; ++i) {
        const auto sent = Clock::now();
        request(port, "PUT", "/tval/ui_states/1", {}, json{{"n", i}}.dump());
        const std::string wanted = "\"n\":" + std::to_string(i) + "}";
        auto event = stream.waitFor([&](const Event& e) { return e.data.find(wanted) != std::string::npos; }, std::chrono::seconds(5));
        if (event) latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    std::cout << "events: " << latencies.size() << " ui_states updates, latency from request to frame median "
              << percentile(latencies, 0.5) << " ms, p99 " << percentile(latencies, 0.99) << " ms" << std::endl;
    service.stop();
    return 0;
}
