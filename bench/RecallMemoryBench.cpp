// Resident memory of the running service over repeated project recalls: the built service with a
// fleet of simulated amplifiers, all adopted and in sync, its project stored once and then recalled
// again and again through the native API (POST api/v1/system), as an operator reloading a show does.
// After each recall, once every device is in sync again and the service has been idle for a moment,
// the service's resident size (VmRSS) is printed; each recall's answer time too.
//
//   build/bench/RecallMemoryBench [amplifiers=1000] [channels=8] [recalls=10]
//
// The service inherits the environment, so MALLOC_ARENA_MAX and friends can be tried from outside.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ServiceBenchSupport.h"
#include "E2EClient.h"
#include "E2EService.h"

using namespace e2e;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using bench::getJson;
using bench::seconds;
using bench::statusMiB;

namespace {

std::size_t countInState(unsigned short port, const std::string& state)
{
    const auto devices = getJson(port, "/api/v1/devices");
    return static_cast<std::size_t>(
        std::count_if(devices.begin(), devices.end(), [&](const json& d) { return d.at("State") == state; }));
}

bool waitFor(const std::function<bool()>& condition)
{
    return bench::waitFor(condition, std::chrono::milliseconds(100));
}

}  // namespace

int main(int argc, char** argv)
{
    const int amplifiers = argc > 1 ? std::stoi(argv[1]) : 1000;
    const int channels = argc > 2 ? std::stoi(argv[2]) : 8;
    const int recalls = argc > 3 ? std::stoi(argv[3]) : 10;
    const auto count = static_cast<std::size_t>(amplifiers);

    ServiceProcess service;
    const auto port = service.port();
    const auto pid = service.processId();
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };

    // The fleet replaces the default one; every amplifier is found, adopted and in sync.
    auto world = json::array();
    for (int i = 0; i < amplifiers; ++i)
        world.push_back({{"serial", "BENCH-" + std::to_string(i)}, {"model", "KA-P8"}, {"channels", channels}});
    const json settings = {{"network", "127.0.0.1"}, {"simulation", {{"drift", false}, {"amplifiers", world}}}};
    if (request(port, "PUT", "/api/v1/components/vesk/settings", {}, settings.dump()).status != 200) {
        std::cerr << "the fleet was refused\n";
        return 1;
    }
    if (!waitFor([&] { return countInState(port, "unmanaged") >= count; })) {
        std::cerr << "the fleet was not discovered\n";
        return 1;
    }
    for (const auto& device : getJson(port, "/api/v1/devices")) {
        if (device.at("State") != "unmanaged") continue;
        request(port, "POST", "/api/v1/system/devices", {}, json{{"id", device.at("UUID")}}.dump());
    }
    if (!waitFor([&] { return countInState(port, "insync") == count; })) {
        std::cerr << "the fleet did not come in sync\n";
        return 1;
    }
    settle();
    std::printf("%d amplifiers of %d channels in sync; service resident %.1f MiB\n", amplifiers, channels,
                statusMiB(pid, "VmRSS"));

    const auto stored = request(port, "GET", "/api/v1/system");
    if (stored.status != 200) {
        std::cerr << "store answered " << stored.status << "\n";
        return 1;
    }
    settle();
    std::printf("package %.1f MiB; service resident after the store %.1f MiB\n", stored.body.size() / 1048576.0,
                statusMiB(pid, "VmRSS"));

    std::vector<double> answers;
    for (int i = 1; i <= recalls; ++i) {
        const auto start = Clock::now();
        const auto recalled = request(port, "POST", "/api/v1/system", {}, stored.body);
        answers.push_back(seconds(Clock::now() - start));
        if (recalled.status != 200) {
            std::cerr << "recall " << i << " answered " << recalled.status << ": " << recalled.body << "\n";
            return 1;
        }
        if (!waitFor([&] { return countInState(port, "insync") == count; })) {
            std::cerr << "the devices of recall " << i << " did not come in sync\n";
            return 1;
        }
        const auto inSync = seconds(Clock::now() - start);
        settle();
        std::printf("recall %2d: answered after %.2f s, all in sync after %.2f s; resident %.1f MiB (peak %.1f MiB)\n",
                    i, answers.back(), inSync, statusMiB(pid, "VmRSS"), statusMiB(pid, "VmHWM"));
    }
    std::sort(answers.begin(), answers.end());
    std::printf("median recall answer %.2f s\n", answers[answers.size() / 2]);
    return service.stop() == 0 ? 0 : 1;
}
