// Native API under load with 200 simulated 8-channel amplifiers:
//  1. GET api/v1/devices/{id}/objects throughput (whole object tree of one amplifier per request);
//  2. property-changed events from amplifier to a subscribed native stream: gain writes spread over
//     all amplifiers, each event timed from the write request to its frame on the stream.
// Usage: NativeApiBench [seconds per phase] [amplifiers] [concurrent writers]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "E2EClient.h"
#include "E2EEventStream.h"
#include "E2EService.h"

using namespace e2e;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

json getJson(unsigned short port, const std::string& target)
{
    return json::parse(request(port, "GET", target).body);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv)
{
    // std::stoi throws on an argument that is not a number; with no arguments the run is 10 s per
    // phase, 200 amplifiers and 4 writers.
    const int seconds = argc > 1 ? std::stoi(argv[1]) : 10;
    const int amplifiers = argc > 2 ? std::stoi(argv[2]) : 200;
    const int writerCount = argc > 3 ? std::stoi(argv[3]) : 4;
    ServiceProcess service({"-x", std::string(KORVO_SOURCE_DIR) + "/share/templates/default.korvo"});
    const auto port = service.port();

    // The whole settings document is read, only its simulated amplifier list is replaced, and all
    // of it is written back, so every other setting keeps its value.
    auto settings = getJson(port, "/api/v1/components/vesk/settings");
    auto& list = settings["simulation"]["amplifiers"];
    list = json::array();
    for (int i = 0; i < amplifiers; ++i)
        list.push_back({{"serial", "BENCH-" + std::to_string(1000 + i)}, {"model", "KA-M8"}, {"name", "Bench " + std::to_string(i)}});
    request(port, "PUT", "/api/v1/components/vesk/settings", {}, settings.dump());

    // Every amplifier known with its active instance.
    json devices;
    // Polls at most 400 times, 50 ms apart (about 20 s), until at least the requested number of
    // devices is listed; after that it goes on with whatever list it last got.
    for (int i = 0; i < 400; ++i) {
        devices = getJson(port, "/api/v1/devices");
        if (devices.size() >= static_cast<std::size_t>(amplifiers)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<std::string> ids;
    // Only devices in state "unmanaged" or "insync" are benchmarked; any device in another state
    // is left out of both phases.
    for (const auto& d : devices)
        if (d.at("State") == "unmanaged" || d.at("State") == "insync") ids.push_back(d.at("UUID"));
    std::cout << "amplifiers known: " << ids.size() << std::endl;

    // Phase 1: object trees.
    {
        std::atomic<long> done{0};
        std::atomic<long> bytes{0};
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        std::vector<std::thread> clients;
        for (int t = 0; t < 4; ++t) {
            clients.emplace_back([&, t] {
                // Thread t requests ids t, t+4, t+8, …, so the four threads together go round the
                // fleet in order.
                for (std::size_t i = t; Clock::now() < end; i += 4) {
                    const auto r = request(port, "GET", "/api/v1/devices/" + ids[i % ids.size()] + "/objects");
                    if (r.status == 200) {
                        ++done;
                        bytes += static_cast<long>(r.body.size());
                    }
                }
            });
        }
        for (auto& c : clients) c.join();
        // The rate divides by the nominal phase length, not the measured time; bytes per tree is
        // an integer average over successful requests, 0 if there were none.
        std::cout << "GET objects: " << done / static_cast<double>(seconds) << " req/s, "
                  << (done ? bytes / done : 0) << " bytes per tree" << std::endl;
    }

    // Phase 2: events. One stream subscribed to the channel-0 gain of every amplifier.
    EventStream stream(port);
    // Path is the gain object's URL for a PUT; instance is the UUID an event of that amplifier
    // carries, used to match events to writes.
    struct Target {
        std::string path, instance;
    };
    std::vector<Target> targets;
    std::uint32_t gainONo = 0;
    // The object number is taken from the first amplifier's tree and used for every amplifier; it
    // stays 0 if no object has that role.
    for (const auto& o : getJson(port, "/api/v1/devices/" + ids[0] + "/objects"))
        if (o.value("Role", "") == "Dev.Channels.0.Attenuation") gainONo = o.at("ObjectNumber");
    for (const auto& id : ids) {
        const std::string object = "/api/v1/devices/" + id + "/objects/" + std::to_string(gainONo);
        subscription(port, "POST", object + "/subscriptions", stream.connectionId(), R"({"DefLevel":1,"EventIndex":1})");
        targets.push_back({object, getJson(port, "/api/v1/devices/" + id + "/instances").at(0).at("UUID")});
    }

    std::mutex mutex;
    // A second write of the same value to the same instance before its event arrives overwrites
    // the time, so only the later write is measured.
    std::map<std::pair<std::string, double>, Clock::time_point> sent;  // (instance, value) → write sent
    std::vector<double> latencies;
    std::atomic<bool> writing{true};
    std::atomic<long> writes{0};
    std::thread reader([&] {
        while (true) {
            // A 2 s timeout ends the reader only once the writers are done; before that it just
            // waits again.
            auto e = stream.next(std::chrono::seconds(2));
            if (!e) {
                if (!writing) return;
                continue;
            }
            // The arrival time is taken before the frame is parsed, so decoding does not count in
            // the latency.
            const auto now = Clock::now();
            const auto data = e->json();
            const auto key = std::make_pair(data.at("UUID").get<std::string>(), data.at("Data").at("PropertyValue").get<double>());
            std::lock_guard guard(mutex);
            // Events with no pending write, such as one already matched, are ignored.
            if (auto it = sent.find(key); it != sent.end()) {
                latencies.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
                sent.erase(it);
            }
        }
    });
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> writers;
    for (int t = 0; t < writerCount; ++t) {
        writers.emplace_back([&, t] {
            for (long i = t; Clock::now() < end; i += writerCount) {
                const auto& target = targets[i % targets.size()];
                // Values step down by 0.25 once per round over the fleet and repeat after 300
                // rounds: with 200 targets, writes 0–199 send -1.0, writes 200–399 send -1.25,
                // down to -75.75; quarter steps are exact doubles, so the event's value matches
                // the map key.
                const double value = -1.0 - static_cast<double>((i / static_cast<long>(targets.size())) % 300) * 0.25;
                {
                    std::lock_guard guard(mutex);
                    // The time is recorded under the lock before the request goes out, so the
                    // reader can never see the event before its entry exists.
                    sent[{target.instance, value}] = Clock::now();
                }
                request(port, "PUT", target.path, {}, json{{"Gain", value}}.dump());
                ++writes;
            }
        });
    }
    for (auto& w : writers) w.join();
    // Elapsed time covers the writing only, taken before the reader is stopped.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The reader still collects events that arrive until its next 2 s timeout.
    writing = false;
    reader.join();
    std::cout << "events: " << writes << " writes, " << latencies.size() << " events received, "
              << latencies.size() / elapsed << " events/s; latency median " << percentile(latencies, 0.5)
              << " ms, p99 " << percentile(latencies, 0.99) << " ms" << std::endl;
    return 0;
}
