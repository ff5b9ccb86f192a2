// The simulated amplifiers at scale, with the real device layer and subscription manager:
//  1. a fleet described by settings applied at once: time until every device is in sync;
//  2. the same devices recalled from a project while their amplifiers are away, then the
//     amplifiers appear: time until every managed device is in sync again;
//  3. property-changed events delivered per second to a handler subscribed, through the
//     subscription manager, to every channel's mute, while two threads write the mutes;
//  4. peak memory per amplifier.
//
// Usage: VeskFleetBench [amplifiers=1000] [channels=8] [event seconds=5]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "DeviceInstanceEventSubscriptionIdentifier.h"
#include "DeviceLayerImpl.h"
#include "DeviceUtils.h"
#include "IDeviceInstanceEvent.h"
#include "KorvoIDGenerator.h"
#include "KorvoSubscriptionManager.h"
#include "OCAModel.h"
#include "VeskExtension.h"

namespace {

using Clock = std::chrono::steady_clock;
using Common::KorvoIDGenerator;

// Reads this process's own status, since this benchmark hosts the device layer itself; for the
// line "VmRSS:   51200 kB", strtol skips the spaces and returns 51200. Returns 0 when no line
// starts with the field followed by a colon, and the colon keeps the field from matching a longer
// name that begins the same way.
long statusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return 0;
}

std::vector<std::uint8_t> bytes(const nlohmann::json& document)
{
    const auto text = document.dump();
    return {text.begin(), text.end()};
}

// Serials "B-i" must match the ids generated from them in main; the online flag describes the same
// fleet as either present or away.
nlohmann::json fleet(int amplifiers, int channels, bool online)
{
    auto list = nlohmann::json::array();
    for (int i = 0; i < amplifiers; ++i) {
        list.push_back({{"serial", "B-" + std::to_string(i)}, {"model", "KA-P8"}, {"channels", channels}, {"online", online}});
    }
    return {{"network", "127.0.0.1"}, {"simulation", {{"drift", false}, {"amplifiers", list}}}};
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Counts only events whose object is still alive when handled; relaxed ordering is enough because
// only the total is read.
class Counter : public Common::IEventHandler {
public:
    void handleEvent(std::weak_ptr<Common::IEvent> event) override
    {
        if (event.lock()) count.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<std::uint64_t> count{0};
};

}  // namespace

int main(int argc, char** argv)
{
    // std::atoi yields 0 for text that is not a number.
    const int amplifiers = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int channels = argc > 2 ? std::atoi(argv[2]) : 8;
    const int eventSeconds = argc > 3 ? std::atoi(argv[3]) : 5;

    // The subscription manager gets a lambda that reads this pointer, which is filled in only once
    // the layer exists, so the manager must not call it before then.
    DeviceLayer::IDeviceManager* devices = nullptr;
    Common::KorvoSubscriptionManager subscriptions([&] { return devices; });
    auto layer = std::make_shared<DeviceLayer::DeviceLayerImpl>(subscriptions);
    devices = &layer->getDeviceManager();
    // The initialization lock is taken and released at once here; during the recall it is held for
    // a whole block.
    layer->acquireInitializationLock().reset();

    std::vector<Common::Identifier> ids;
    for (int i = 0; i < amplifiers; ++i) ids.push_back(KorvoIDGenerator::generateDeviceId("B-" + std::to_string(i)));
    // False as soon as any device is missing or in another state, so a partly discovered fleet
    // never counts as done.
    auto allInState = [&](DeviceLayer::DeviceState state) {
        for (const auto& id : ids) {
            auto device = devices->findDevice(id).lock();
            if (!device || device->getState() != state) return false;
        }
        return true;
    };
    // Polls every 2 ms and ends the whole process with status 1 after five minutes.
    auto waitFor = [&](DeviceLayer::DeviceState state) {
        const auto deadline = Clock::now() + std::chrono::minutes(5);
        while (!allInState(state)) {
            if (Clock::now() > deadline) {
                std::cerr << "timed out\n";
                std::exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };

    // 1. Settings applied: the fleet appears.
    auto extension = VeskExtension::Instance();
    // The extension first starts with no network and no amplifiers and is attached to the layer
    // with no records, so the baseline memory excludes the fleet.
    extension->restoreSettings(bytes({{"network", "offline"}, {"simulation", {{"amplifiers", nlohmann::json::array()}}}}));
    extension->restoreDevices(std::shared_ptr<Common::IDeviceComponentHost>(layer), {});
    const long baselineKiB = statusKiB("VmRSS");
    auto start = Clock::now();
    extension->restoreSettings(bytes(fleet(amplifiers, channels, true)));
    waitFor(DeviceLayer::DeviceState::InSync);
    const double appear = secondsSince(start);
    // Kept for the per-amplifier memory figure at the end.
    const long fleetKiB = statusKiB("VmRSS");
    std::printf("fleet of %d amplifiers x %d channels: settings applied to all devices in sync %.3f s (peak RSS %ld KiB)\n",
                amplifiers, channels, appear, statusKiB("VmHWM"));

    // 2. A project with all of them recalled while they are away, then they appear.
    for (const auto& id : ids) devices->manageDevice(id);
    // Each device's active instance is stored while holding that device's lock; these records are
    // the project recalled later.
    std::vector<std::vector<std::uint8_t>> records;
    for (const auto& id : ids) {
        auto device = devices->getDevice(id);
        std::lock_guard lock(*device->getLock());
        records.push_back(device->getActiveInstance().instance->store());
    }
    // Subscriptions and layer are shut down before the extension is replaced; the fresh instance
    // describes every amplifier as offline, so the recalled devices end up Offline.
    subscriptions.clear();
    layer->shutdown();
    {
        auto initializing = layer->acquireInitializationLock();
        extension->shutdown();
        extension = VeskExtension::Instance();
        extension->restoreSettings(bytes(fleet(amplifiers, channels, false)));
        // The recall is timed from restoring the records until every device reaches Offline.
        start = Clock::now();
        extension->restoreDevices(std::shared_ptr<Common::IDeviceComponentHost>(layer), records);
        for (const auto& id : ids) devices->manageDevice(id);
    }
    waitFor(DeviceLayer::DeviceState::Offline);
    const double recall = secondsSince(start);
    start = Clock::now();
    // Turning every amplifier online times how long the managed devices take to get back in sync.
    extension->restoreSettings(bytes(fleet(amplifiers, channels, true)));
    waitFor(DeviceLayer::DeviceState::InSync);
    const double rejoin = secondsSince(start);
    std::printf("project of %d devices recalled (all offline) %.3f s; amplifiers appear, all in sync %.3f s "
                "(peak RSS %ld KiB)\n",
                amplifiers, recall, rejoin, statusKiB("VmHWM"));

    // 3. Events: every channel's mute watched, two writers toggling them under the device lock.
    auto counter = std::make_shared<Counter>();
    struct Target {
        std::shared_ptr<Common::IDevice> device;
        std::shared_ptr<OCAModel::IOcaBooleanActuator> mute;
    };
    std::vector<Target> targets;
    for (const auto& id : ids) {
        auto device = devices->getDevice(id);
        std::lock_guard lock(*device->getLock());
        auto entry = device->getActiveInstance();
        for (int n = 0; n < channels; ++n) {
            // The mute is found by role; for n = 3 the role is "Dev.Channels.3.Mute".
            auto root = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(
                entry.instance->GetOcaObject(OCAModel::rootBlockIdentification()).lock());
            const auto found = Common::DeviceUtils::FindByRole(*entry.instance, *root,
                                                               "Dev.Channels." + std::to_string(n) + ".Mute");
            auto mute = std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(entry.instance->GetOcaObject(found).lock());
            targets.push_back({device, mute});
            // One subscription per mute, keyed by device, instance, object number and the
            // property-changed event, all feeding the same counter.
            subscriptions.subscribe(std::make_shared<Common::DeviceInstanceEventSubscriptionIdentifier>(
                                        id, entry.instanceId, found.ONo, OCAModel::propertyChangedEventID()),
                                    counter);
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> writes{0};
    start = Clock::now();
    std::vector<std::thread> writers;
    // Writer 0 takes even targets and writer 1 odd ones, each under the target's device lock; the
    // value flips after each full pass.
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            bool value = true;
            while (!stop) {
                for (std::size_t i = w; i < targets.size() && !stop; i += 2) {
                    std::lock_guard lock(*targets[i].device->getLock());
                    targets[i].mute->SetSetting(value);
                    writes.fetch_add(1, std::memory_order_relaxed);
                }
                value = !value;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(eventSeconds));
    stop = true;
    for (auto& t : writers) t.join();
    const double writing = secondsSince(start);
    // Until every write is delivered, or delivery stops (events beyond the queue's bound are dropped).
    auto delivered = counter->count.load();
    auto lastProgress = Clock::now();
    // Stops once every write has been delivered, or after 200 ms with no new delivery.
    while (delivered < writes.load() && Clock::now() - lastProgress < std::chrono::milliseconds(200)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto now = counter->count.load();
        if (now != delivered) {
            delivered = now;
            lastProgress = Clock::now();
        }
    }
    // Measured up to the last progress rather than now, so the final 200 ms without progress is
    // not counted.
    const double delivering = std::chrono::duration<double>(lastProgress - start).count();
    std::printf("%zu subscribed mutes: %llu writes in %.2f s (%.0f/s); %llu events delivered in %.2f s (%.0f/s), "
                "%llu dropped\n",
                targets.size(), static_cast<unsigned long long>(writes.load()), writing, writes.load() / writing,
                static_cast<unsigned long long>(delivered), delivering, delivered / delivering,
                static_cast<unsigned long long>(writes.load() - delivered));

    const long peakKiB = statusKiB("VmHWM");
    // The per-amplifier figure is the growth divided by the fleet; 100000 KiB before and 612000
    // KiB with 1000 amplifiers gives 512.0 KiB each.
    std::printf("memory: RSS %ld KiB before the fleet, %ld KiB with it (%.1f KiB per amplifier); peak %ld KiB, "
                "with the events queued behind the writers\n",
                baselineKiB, fleetKiB, double(fleetKiB - baselineKiB) / amplifiers, peakKiB);

    // The targets hold shared pointers to devices and mutes; clearing them first releases those
    // pointers before the extension and layer shut down.
    targets.clear();
    extension->shutdown();
    layer->shutdown();
    return 0;
}
