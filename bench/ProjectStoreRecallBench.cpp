// Store and recall of a project with many simulated amplifiers: wall time and peak memory of each
// step, and the time until every recalled device is in sync again.
//
//   build/bench/ProjectStoreRecallBench [amplifiers=1000] [channels=8] [rounds=3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "BackendComposition.h"
#include "BenchSupport.h"
#include "ExtensionComponentLoader.h"
#include "IDeviceComponent.h"
#include "IDeviceLayer.h"
#include "IProjectManager.h"
#include "KorvoBackend.h"
#include "KorvoXMLProjectDataProvider.h"
#include "Logger.h"
#include "VeskExtension.h"

namespace {

using Clock = std::chrono::steady_clock;
using DeviceLayer::DeviceManagerState;
using bench::statusKiB;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Runs `step` and returns its time and the peak resident memory it added, in MiB.
struct Measured {
    // Wall time of the step.
    double seconds = 0;
    // Rise of the kernel's peak resident size over the resident size at the start of the step.
    double peakMiB = 0;
    double residentBeforeMiB = 0;
};
long processPeakKiB = 0;  // over the whole run; measure() restarts the kernel's own figure

Measured measure(const std::function<void()>& step)
{
    // The kernel's peak is folded into the process-wide figure before clear_refs resets it;
    // without this the peak of earlier steps would be lost.
    processPeakKiB = std::max(processPeakKiB, statusKiB("VmHWM"));
    ::malloc_trim(0);  // memory freed earlier but kept by the allocator would hide what the step needs
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak at the current size
    const long before = statusKiB("VmRSS");
    const auto start = Clock::now();
    step();
    const auto elapsed = Clock::now() - start;
    // Peak and before are both in KiB: with 512000 KiB resident before and a peak of 614400 KiB,
    // peakMiB is 100.
    return {seconds(elapsed), (statusKiB("VmHWM") - before) / 1024.0, before / 1024.0};
}

// Polls every 20 ms; false means bench::waitFor gave up before the condition held.
bool waitFor(const std::function<bool()>& condition)
{
    return bench::waitFor(condition, std::chrono::milliseconds(20));
}

// A device whose state query throws, for example one that vanished from the list in between, is
// counted as not in that state.
std::size_t countInState(DeviceLayer::IDeviceManager& devices, DeviceManagerState state)
{
    std::size_t n = 0;
    for (const auto& id : devices.getManagedDeviceIds()) {
        try {
            n += devices.getDeviceState(id) == state ? 1 : 0;
        } catch (const std::exception&) {
        }
    }
    return n;
}

// Each backend gets its own loader for "vesk" that hands out the shared VeskExtension instance;
// releasing it does nothing.
std::shared_ptr<Common::KorvoBackend> makeBackend()
{
    auto backend = Common::createServiceBackend();
    backend->getProjectManager()->registerComponentLoader(
        "vesk", std::make_shared<Common::ExtensionComponentLoader>([] { return VeskExtension::Instance(); },
                                                                   [](std::shared_ptr<Common::IExtension>) {}));
    return backend;
}

double median(std::vector<double> values)
{
    // For an even count this takes the upper of the two middle values: for 4 values, index 2.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // std::atoi gives 0 for text that is not a number.
    const int amplifiers = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int channels = argc > 2 ? std::atoi(argv[2]) : 8;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

    // A home directory of this process's own in the temporary directory, removed at the end, takes
    // anything written under HOME.
    const auto home = std::filesystem::temp_directory_path() / ("korvo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    Common::setLogLevel(Common::LogLevel::Warning);

    auto world = nlohmann::json::array();
    for (int i = 0; i < amplifiers; ++i) {
        world.push_back({{"serial", "BENCH-" + std::to_string(i)}, {"model", "KA-P8"}, {"channels", channels}});
    }
    const std::string settings =
        nlohmann::json{{"network", "127.0.0.1"}, {"simulation", {{"drift", false}, {"amplifiers", world}}}}.dump();

    // The fleet found, adopted and in sync.
    auto backend = makeBackend();
    {
        auto& projects = *backend->getProjectManager();
        // Requested only for loading the device layer component; the returned component is not
        // used.
        projects.getComponent("DeviceLayerImpl");
        auto vesk = projects.getComponent("vesk");
        auto& extension = dynamic_cast<Common::IDeviceComponent&>(*vesk);
        extension.restoreSettings({settings.begin(), settings.end()});
        // No stored devices are restored, so the fleet has to be discovered, arriving as unmanaged
        // devices.
        extension.restoreDevices(backend->getDeviceComponentHost(), {});
        auto& devices = backend->getDeviceLayer()->getDeviceManager();
        if (!waitFor([&] { return devices.getUnmanagedDeviceIds().size() == static_cast<std::size_t>(amplifiers); })) {
            std::cerr << "the fleet was not discovered\n";
            return 1;
        }
        // Each discovered amplifier is adopted; the next wait requires all of them to reach
        // InSync.
        for (const auto& id : devices.getUnmanagedDeviceIds()) devices.manageDevice(id);
        if (!waitFor([&] { return countInState(devices, DeviceManagerState::InSync) == static_cast<std::size_t>(amplifiers); })) {
            std::cerr << "the fleet did not come in sync\n";
            return 1;
        }
    }
    std::printf("%d amplifiers of %d channels, %d rounds; resident %.1f MiB\n", amplifiers, channels, rounds,
                statusKiB("VmRSS") / 1024.0);

    std::vector<double> storeSeconds, storePeak, parseSeconds, recallSeconds, recallPeak, syncSeconds;
    std::size_t packageBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::uint8_t> package;
        const auto stored = measure([&] { package = backend->getProjectManager()->store(); });
        packageBytes = package.size();
        storeSeconds.push_back(stored.seconds);
        storePeak.push_back(stored.peakMiB);

        // A fresh backend, as after a restart, while the amplifiers stay on the network.
        backend.reset();
        backend = makeBackend();
        // The reference belongs to the new backend and must be taken again after each reset.
        auto& devices = backend->getDeviceLayer()->getDeviceManager();
        std::unique_ptr<Common::KorvoXMLProjectDataProvider> provider;
        // Parsing the package is timed apart from the recall that uses it.
        const auto parsed = measure([&] { provider = std::make_unique<Common::KorvoXMLProjectDataProvider>(package); });
        const auto recalled = measure([&] { backend->getProjectManager()->recall(*provider); });
        // Time to sync starts once recall() has returned, so it is not part of the recall time.
        const auto start = Clock::now();
        if (!waitFor([&] { return countInState(devices, DeviceManagerState::InSync) == static_cast<std::size_t>(amplifiers); })) {
            std::cerr << "the recalled devices did not come in sync\n";
            return 1;
        }
        parseSeconds.push_back(parsed.seconds);
        recallSeconds.push_back(recalled.seconds);
        // Each peak is relative to the resident size at the start of its own step, so the recall
        // figure is the larger of the two, not their sum.
        recallPeak.push_back(std::max(parsed.peakMiB, recalled.peakMiB));
        syncSeconds.push_back(seconds(Clock::now() - start));
        ::malloc_trim(0);
        std::printf("round %d: store %.3f s (+%.1f MiB), parse %.3f s, recall %.3f s (+%.1f MiB), in sync after %.3f s;"
                    " resident before store %.1f MiB, after the recall %.1f MiB\n",
                    round + 1, stored.seconds, stored.peakMiB, parsed.seconds, recalled.seconds,
                    std::max(parsed.peakMiB, recalled.peakMiB), syncSeconds.back(), stored.residentBeforeMiB,
                    statusKiB("VmRSS") / 1024.0);
    }
    // The package size is the one stored in the last round.
    std::printf("package %.1f KiB (%.0f bytes per amplifier)\n", packageBytes / 1024.0,
                static_cast<double>(packageBytes) / amplifiers);
    std::printf("median: store %.3f s (+%.1f MiB peak), parse %.3f s, recall %.3f s (+%.1f MiB peak), in sync %.3f s\n",
                median(storeSeconds), median(storePeak), median(parseSeconds), median(recallSeconds),
                median(recallPeak), median(syncSeconds));
    // The kernel's peak was reset by each measurement, so it is combined with the figure kept
    // across the run.
    std::printf("peak resident of the process %.1f MiB\n", std::max(processPeakKiB, statusKiB("VmHWM")) / 1024.0);
    // The backend is destroyed before its home directory is removed.
    backend.reset();
    std::filesystem::remove_all(home);
    return 0;
}
