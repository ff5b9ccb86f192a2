// Device layer throughput: 1000 devices announced, then 100,000 invalidations arriving in bursts
// of repeated requests for the same instance. Prints updates processed per second, how many
// invalidations the queue absorbed as duplicates, the workers' own drain rate and peak memory.
//
//   DeviceLayerBench [devices] [invalidations] [producer threads] [update work in microseconds]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DeviceLayerImpl.h"
#include "IDeviceInstanceFactory.h"
#include "Logger.h"

namespace {

std::atomic<long> updatesProcessed{0};

void spin(std::chrono::microseconds work)
{
    const auto until = std::chrono::steady_clock::now() + work;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// As lean as a real instance's bookkeeping: online after its first update.
class BenchInstance : public Common::IDeviceInstance {
public:
    BenchInstance(std::string descriptor, std::chrono::microseconds work) : descriptor_(std::move(descriptor)), work_(work) {}

    std::weak_ptr<OCAModel::IOcaRoot> GetOcaObject(OCAModel::OcaObjectIdentification) override
    {
        throw ObjectNotFoundException();
    }
    std::string getDescriptor() override { return descriptor_; }
    void update() override
    {
        if (work_.count() > 0) spin(work_);
        state_ = DeviceLayer::InstanceState::Online;
        updatesProcessed.fetch_add(1, std::memory_order_relaxed);
    }
    bool matches(IDeviceInstance*) override { return true; }
    void notifyUnmanaged(std::int32_t) override {}
    DeviceLayer::InstanceState getState() override { return state_; }
    std::vector<std::uint8_t> store() override { return {}; }
    void recall(const std::vector<std::uint8_t>&) override {}

private:
    std::string descriptor_;
    std::chrono::microseconds work_;
    DeviceLayer::InstanceState state_ = DeviceLayer::InstanceState::NotReady;  // under the device lock
};

class BenchFactory : public DeviceLayer::IDeviceInstanceFactory {
public:
    explicit BenchFactory(std::chrono::microseconds work) : work_(work) {}
    std::shared_ptr<Common::IDeviceInstance> createInstance() override
    {
        return std::make_shared<BenchInstance>("virtual-" + std::to_string(counter_++), work_);
    }
    std::string getTypeId() override { return "KA-408"; }

private:
    std::atomic<long> counter_{0};
    std::chrono::microseconds work_;
};

class CountingSubscriptionManager : public Common::ISubscriptionManager {
public:
    void clear() override {}
    void subscribe(std::shared_ptr<Common::ISubscriptionIdentifier>, std::weak_ptr<Common::IEventHandler>) override {}
    void unsubscribe(std::shared_ptr<Common::ISubscriptionIdentifier>, std::weak_ptr<Common::IEventHandler>) override {}
    void notify(std::shared_ptr<Common::ISubscriptionIdentifier>, std::shared_ptr<Common::IEvent>) override { ++events; }
    std::atomic<long> events{0};
};

long statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(field));
    }
    return -1;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int deviceCount = argc > 1 ? std::atoi(argv[1]) : 1000;
    const long invalidations = argc > 2 ? std::atol(argv[2]) : 100000;
    const int producers = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    const std::chrono::microseconds work(argc > 4 ? std::atol(argv[4]) : 0);

    Common::setLogLevel(Common::LogLevel::Warning);
    const long rssStart = statusKilobytes("VmRSS:");

    CountingSubscriptionManager events;
    auto layer = std::make_unique<DeviceLayer::DeviceLayerImpl>(events);
    layer->registerFactory(std::make_shared<BenchFactory>(work));
    layer->acquireInitializationLock().reset();  // Normal, as after start-up

    auto announceStart = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Common::IDeviceInstanceHandle>> handles;
    handles.reserve(deviceCount);
    for (int i = 0; i < deviceCount; ++i) {
        handles.push_back(layer->announceDeviceInstance("KA-408", "amp-" + std::to_string(i)));
    }
    const double announceSeconds = secondsSince(announceStart);
    const long rssAnnounced = statusKilobytes("VmRSS:");

    // Bursts: one instance invalidated 1 to 20 times in a row, as a device reporting a run of
    // property changes does; the producers stand for the extension's threads.
    auto produce = [&](int producer) {
        std::mt19937 random(1234 + producer);
        long sent = 0;
        const long share = invalidations / producers + (producer < invalidations % producers ? 1 : 0);
        while (sent < share) {
            const auto& handle = handles[random() % handles.size()];
            const long burst = std::min<long>(1 + static_cast<long>(random() % 20), share - sent);
            for (long i = 0; i < burst; ++i) layer->invalidateDevice(handle);
            sent += burst;
        }
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) threads.emplace_back(produce, p);
    for (auto& thread : threads) thread.join();
    const double produceSeconds = secondsSince(start);
    layer->acquireUpdateLock().reset();  // returns once every queued update has run
    const double totalSeconds = secondsSince(start);

    const long updates = updatesProcessed.load();

    // The workers alone: every device queued once while the update lock holds them back, then
    // released; repeated so that the time is long enough to measure.
    constexpr int DrainRounds = 20;
    const long drainStartCount = updatesProcessed.load();
    double drainSeconds = 0;
    for (int round = 0; round < DrainRounds; ++round) {
        auto hold = layer->acquireUpdateLock();
        for (const auto& handle : handles) layer->invalidateDevice(handle);
        const auto drainStart = std::chrono::steady_clock::now();
        hold.reset();  // back to Normal: returns once the queue is empty
        drainSeconds += secondsSince(drainStart);
    }
    const long drained = updatesProcessed.load() - drainStartCount;
    std::printf("devices                  %d (announced in %.3f s)\n", deviceCount, announceSeconds);
    std::printf("invalidations            %ld from %d threads, update work %ld us\n", invalidations, producers,
                static_cast<long>(work.count()));
    std::printf("invalidations/s          %.0f\n", invalidations / produceSeconds);
    std::printf("updates processed        %ld (%.1f %% of invalidations; the rest were duplicates)\n", updates,
                100.0 * updates / invalidations);
    std::printf("updates processed/s      %.0f (%.3f s until the queue was empty)\n", updates / totalSeconds,
                totalSeconds);
    std::printf("worker drain             %ld queued updates in %.3f s: %.0f updates/s\n", drained, drainSeconds,
                drained / drainSeconds);
    std::printf("device-manager events    %ld\n", events.events.load());
    std::printf("memory: RSS at start %ld KiB, after announcing %ld KiB, peak %ld KiB\n", rssStart, rssAnnounced,
                statusKilobytes("VmHWM:"));
    layer.reset();
    return 0;
}
