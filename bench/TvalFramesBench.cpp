// Frames and channels of the user interface with a large fleet, against the built service:
//  1. the fleet (KA-P8, 8 channels each) is described through the extension's settings, adopted by a
//     refresh job and stored as a project;
//  2. recall: the project is recalled (POST /tval/api/system) and timed until the answer and until the
//     frame list holds every amplifier;
//  3. with values drifting: GET /tval/frames and GET /tval/channels, one after another, median and p99;
//     the drift events reaching a user-interface stream per second;
//  4. write → event: channel mute PUTs one after another, each timed from sending the request to reading
//     the channel's event from the stream;
//  5. the service's resident size and peak.
// Usage: TvalFramesBench [amplifiers=1000] [channels=8] [samples=50]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ServiceBenchSupport.h"
#include "E2EClient.h"
#include "E2EEventStream.h"
#include "E2EService.h"

using namespace e2e;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using bench::figures;
using bench::getJson;
using bench::milliseconds;

namespace {

json settings(int amplifiers, int channels, bool drift)
{
    json fleet = json::array();
    for (int i = 0; i < amplifiers; ++i) {
        fleet.push_back({{"serial", "VSK-B" + std::to_string(100000 + i)}, {"model", "KA-P8"}, {"channels", channels}});
    }
    return {{"network", "127.0.0.1"}, {"simulation", {{"time_scale", 1.0}, {"drift", drift}, {"amplifiers", fleet}}}};
}

double mebibytes(pid_t pid, const std::string& line)
{
    return bench::statusKiB(line, std::to_string(pid)) / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int amplifiers = argc > 1 ? std::stoi(argv[1]) : 1000;
    const int channels = argc > 2 ? std::stoi(argv[2]) : 8;
    const int samples = argc > 3 ? std::stoi(argv[3]) : 50;
    TempHome folder;
    ServiceProcess service({"-x", templateWithoutDevices(folder.path())});
    const auto port = service.port();
    const auto fleetSize = static_cast<std::size_t>(amplifiers);

    // 1. The fleet, found, adopted and stored.
    if (request(port, "PUT", "/api/v1/components/vesk/settings", {}, settings(amplifiers, channels, false).dump()).status != 200)
        throw std::runtime_error("settings refused");
    bench::waitFor([&] { return getJson(port, "/api/v1/devices").size() == fleetSize; }, std::chrono::milliseconds(200));
    const auto adopted = request(port, "POST", "/tval/api/job/start", {}, R"({"id":1,"method":"refresh"})");
    if (adopted.status != 200) throw std::runtime_error("refresh answered " + std::to_string(adopted.status));
    bench::waitFor([&] { return getJson(port, "/tval/frames").size() == fleetSize; }, std::chrono::milliseconds(200));
    const auto package = request(port, "GET", "/tval/api/system").body;
    std::cout << amplifiers << " amplifiers of " << channels << " channels adopted; project " << package.size() / 1024
              << " KiB; RSS " << mebibytes(service.processId(), "VmRSS") << " MiB" << std::endl;

    // 2. Recall until every frame is built.
    std::vector<double> answered, built;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        const auto recalled = request(port, "POST", "/tval/api/system", {}, package);
        if (recalled.status != 200)
            throw std::runtime_error("recall refused: " + std::to_string(recalled.status) + " " + recalled.body);
        answered.push_back(milliseconds(Clock::now() - start));
        bench::waitFor([&] { return getJson(port, "/tval/frames").size() == fleetSize; }, std::chrono::milliseconds(5));
        built.push_back(milliseconds(Clock::now() - start));
    }
    std::cout << "recall: answered " << figures(answered) << "; all frames listed " << figures(built) << std::endl;

    // 3. Lists while values drift, and the drift events reaching a stream.
    request(port, "PUT", "/api/v1/components/vesk/settings", {}, settings(amplifiers, channels, true).dump());
    EventStream stream(port, "/tval/sse");
    std::atomic<bool> listening{true};
    std::atomic<long> driftEvents{0};
    std::vector<double> framesMs, channelsMs;
    const auto driftStart = Clock::now();
    {
        // The stream is read on its own thread while the lists are asked for.
        std::thread reader([&] {
            while (listening) {
                if (auto event = stream.next(std::chrono::milliseconds(200))) {
                    if (event->data.find("\"channels\"") != std::string::npos ||
                        event->data.find("\"frames\"") != std::string::npos)
                        ++driftEvents;
                }
            }
        });
        for (int i = 0; i < samples; ++i) {
            auto start = Clock::now();
            if (request(port, "GET", "/tval/frames").status != 200) throw std::runtime_error("frames failed");
            framesMs.push_back(milliseconds(Clock::now() - start));
            start = Clock::now();
            if (request(port, "GET", "/tval/channels").status != 200) throw std::runtime_error("channels failed");
            channelsMs.push_back(milliseconds(Clock::now() - start));
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        listening = false;
        reader.join();
    }
    const double driftSeconds = std::chrono::duration<double>(Clock::now() - driftStart).count();
    std::cout << "GET /tval/frames: " << figures(framesMs) << std::endl;
    std::cout << "GET /tval/channels: " << figures(channelsMs) << std::endl;
    std::cout << "drift events on the stream: " << driftEvents / driftSeconds << " per second over " << driftSeconds
              << " s" << std::endl;

    // 4. Write → event, while the values keep drifting.
    const auto channel = getJson(port, "/tval/frames/" + getJson(port, "/tval/frames")[0]["id"].get<std::string>() + "/channels")[0];
    const std::string channelId = channel["id"];
    bool mute = channel["mute"];
    // What arrived while nobody read the stream would count against the first writes.
    for (const auto end = Clock::now() + std::chrono::seconds(2); Clock::now() < end && stream.next(std::chrono::milliseconds(20));) {
    }
    std::vector<double> latencies;
    for (int i = 0; i < samples * 4; ++i) {
        mute = !mute;
        const std::string wanted = std::string("\"mute\":") + (mute ? "true" : "false");
        const std::string path = "\"id\":\"" + channelId + "\"";
        const auto sent = Clock::now();
        request(port, "PUT", "/tval/channels/" + channelId, {}, json{{"mute", mute}}.dump());
        const auto event = stream.waitFor(
            [&](const Event& e) {
                return e.data.find(wanted) != std::string::npos && e.data.find(path) != std::string::npos;
            },
            std::chrono::seconds(5));
        if (event) latencies.push_back(milliseconds(Clock::now() - sent));
    }
    std::cout << "write → event: " << figures(latencies) << std::endl;

    // 5. Memory.
    std::cout << "service RSS " << mebibytes(service.processId(), "VmRSS") << " MiB, peak "
              << mebibytes(service.processId(), "VmHWM") << " MiB" << std::endl;
    service.stop();
    return 0;
}
