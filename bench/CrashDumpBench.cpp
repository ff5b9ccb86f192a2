// What a crash costs: the built service is started with the default template (its default fleet of
// simulated amplifiers), or with a fleet of N amplifiers adopted into the project, and sent SIGSEGV.
// Printed per run: the service's resident size and thread count before the crash, the time from the
// signal until the process has ended (the dump is written in between), and the crash report's size
// (apparent, and the blocks it occupies: untouched memory stays a hole).
//
//   build/bench/CrashDumpBench [amplifiers=1000] [runs=3]

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchSupport.h"
#include "E2EClient.h"
#include "E2EService.h"

using namespace e2e;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    double residentMiB = 0;
    std::size_t threads = 0;
    double secondsToEnd = 0;
    double apparentMiB = 0;
    double allocatedMiB = 0;
};

// How many devices are in each state.
std::map<std::string, std::size_t> deviceStates(unsigned short port)
{
    std::map<std::string, std::size_t> states;
    const auto answer = request(port, "GET", "/api/v1/devices");
    if (answer.status != 200) return states;
    for (const auto& device : json::parse(answer.body)) ++states[device.at("State").get<std::string>()];
    return states;
}

// The fleet of `amplifiers` KA-P8 replaces the default one and is adopted into the project.
bool adoptFleet(unsigned short port, int amplifiers)
{
    auto world = json::array();
    for (int i = 0; i < amplifiers; ++i) world.push_back({{"serial", "DUMP-" + std::to_string(i)}, {"model", "KA-P8"}});
    const json settings = {{"network", "127.0.0.1"}, {"simulation", {{"drift", false}, {"amplifiers", world}}}};
    if (request(port, "PUT", "/api/v1/components/vesk/settings", {}, settings.dump()).status != 200) return false;
    const auto count = static_cast<std::size_t>(amplifiers);
    const auto interval = std::chrono::milliseconds(100);
    if (!bench::waitFor([&] { return deviceStates(port)["unmanaged"] >= count; }, interval)) return false;
    for (const auto& device : json::parse(request(port, "GET", "/api/v1/devices").body)) {
        if (device.at("State") != "unmanaged") continue;
        request(port, "POST", "/api/v1/system/devices", {}, json{{"id", device.at("UUID")}}.dump());
    }
    return bench::waitFor([&] { return deviceStates(port)["insync"] >= count; }, interval);
}

Run crashOnce(int amplifiers)
{
    ServiceProcess service({"-x", defaultTemplate});
    if (amplifiers > 0 && !adoptFleet(service.port(), amplifiers)) throw std::runtime_error("the fleet did not come in sync");
    std::this_thread::sleep_for(std::chrono::seconds(1));

    Run run;
    const auto pid = std::to_string(service.processId());
    run.residentMiB = bench::statusKiB("VmRSS", pid) / 1024.0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task")) ++run.threads;

    const auto start = Clock::now();
    ::kill(service.processId(), SIGSEGV);
    const int code = service.waitExit(std::chrono::seconds(300));
    run.secondsToEnd = std::chrono::duration<double>(Clock::now() - start).count();
    if (code != 128 + SIGSEGV) throw std::runtime_error("the service ended with " + std::to_string(code));

    std::vector<std::filesystem::path> reports;
    for (const auto& entry : std::filesystem::directory_iterator(service.home().logDirectory())) {
        if (entry.path().filename().string().rfind("TovaCrashReport-", 0) == 0) reports.push_back(entry.path());
    }
    if (reports.size() != 1) throw std::runtime_error(std::to_string(reports.size()) + " crash reports");
    struct stat status {};
    ::stat(reports[0].c_str(), &status);
    run.apparentMiB = static_cast<double>(status.st_size) / 1048576.0;
    run.allocatedMiB = static_cast<double>(status.st_blocks) * 512 / 1048576.0;
    return run;
}

void report(const std::string& what, std::vector<Run> runs)
{
    for (const auto& r : runs) {
        std::printf("%s: resident %.1f MiB, %zu threads; signal to end %.3f s; report %.1f MiB (%.1f MiB on disk)\n",
                    what.c_str(), r.residentMiB, r.threads, r.secondsToEnd, r.apparentMiB, r.allocatedMiB);
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.secondsToEnd < b.secondsToEnd; });
    const Run& median = runs[runs.size() / 2];
    std::printf("%s, median: signal to end %.3f s, report %.1f MiB on disk (%.1f MiB apparent)\n\n", what.c_str(),
                median.secondsToEnd, median.allocatedMiB, median.apparentMiB);
}

}  // namespace

int main(int argc, char** argv)
{
    const int amplifiers = argc > 1 ? std::stoi(argv[1]) : 1000;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
    try {
        std::vector<Run> fleet;
        std::vector<Run> large;
        for (int i = 0; i < runs; ++i) {
            fleet.push_back(crashOnce(0));
            large.push_back(crashOnce(amplifiers));
        }
        report("default fleet", fleet);
        report(std::to_string(amplifiers) + " amplifiers", large);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
