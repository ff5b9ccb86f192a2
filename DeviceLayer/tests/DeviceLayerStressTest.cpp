/*
 * Drives one DeviceLayerImpl from eight threads with a random mix of layer calls for a set time,
 * then checks that no unexpected exception escaped, that every kind of operation ran, and that the
 * final devices keep their classification rules. The threads share a fixed vector of instance
 * handles and a failure list, each behind its own mutex, plus a map of atomic counters whose keys
 * are all inserted before any thread starts. A condition variable lets the main thread act as a
 * watchdog that kills the process instead of hanging on a deadlock. Setup order matters: the
 * factory is registered and the initialization lock released before workers run, and the
 * notification reader is cleared before the layer is destroyed.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <map>

#include "DeviceLayerImpl.h"
#include "FakeDeviceInstance.h"
#include "IDeviceRepository.h"
#include "KorvoIDGenerator.h"
#include "Logger.h"
#include "RecordingSubscriptionManager.h"

using namespace KorvoTest;
using namespace DeviceLayer;
using Common::Identifier;

namespace {

// Run time in seconds from the environment: unset gives 3, and anything atoi reads as below 1
// (including non-numeric text, which yields 0) is raised to 1, so "0" runs 1 second and "10" runs
// 10.
int stressSeconds()
{
    const char* text = std::getenv("KORVO_STRESS_SECONDS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 3;
}

}  // namespace

// Eight threads announce, invalidate, manage, unmanage, resolve and read devices whose instances
// change state at random on every update, while the operation mode is switched now and then.
// A watchdog ends the process if the threads do not finish in time (a deadlock).
TEST(DeviceLayerStressTest, ConcurrentOperationsNeitherDeadlockNorBreakTheDeviceRules)
{
    Common::setLogLevel(Common::LogLevel::Warning);
    constexpr int ThreadCount = 8;
    constexpr int DescriptorCount = 24;
    const auto runTime = std::chrono::seconds(stressSeconds());

    // Counts events and, like a real handler, reads the layer on the delivering thread.
    RecordingSubscriptionManager events;
    // Atomic because the notification callback reads it on the layer's delivering threads while
    // the main thread sets and later clears it.
    std::atomic<DeviceLayerImpl*> reader{nullptr};
    events.keepRecords = false;
    events.onNotify = [&](const RecordingSubscriptionManager::Record& record) {
        auto* current = reader.load();
        // Events carrying a default identifier name no device and are skipped.
        if (current != nullptr && record.deviceId != Identifier{}) current->findDevice(record.deviceId);
    };
    auto factory = std::make_shared<FakeFactory>("KA-408");
    factory->randomStates = true;
    auto layer = std::make_unique<DeviceLayerImpl>(events);
    reader = layer.get();
    layer->registerFactory(factory);
    // The returned lock object is released at once; only the acquire and release are wanted,
    // before any worker starts.
    layer->acquireInitializationLock().reset();

    std::vector<Identifier> ids;
    // Ids come from the same "amp-N" descriptors that announcements use, so manage, unmanage and
    // resolve hit devices that announcements can create.
    for (int i = 0; i < DescriptorCount; ++i) ids.push_back(Common::KorvoIDGenerator::generateDeviceId("amp-" + std::to_string(i)));

    std::mutex handlesMutex;
    // Sixty-four slots start empty; announcements overwrite a random slot, which drops the handle
    // held there before.
    std::vector<std::shared_ptr<Common::IDeviceInstanceHandle>> handles(64);  // guarded by handlesMutex
    std::mutex failuresMutex;
    std::vector<std::string> failures;  // guarded by failuresMutex
    // Every key is inserted here, so the workers' operator[] calls only look up existing entries
    // and the concurrent increments touch nothing but the atomics.
    std::map<std::string, std::atomic<long>> counts;
    for (const char* op : {"announce", "invalidate", "manage", "unmanage", "resolve", "read", "lock", "mode", "virtual"}) {
        counts[op] = 0;
    }

    std::mutex doneMutex;
    std::condition_variable doneCondition;
    int finished = 0;  // guarded by doneMutex

    auto work = [&](unsigned seed) {
        std::mt19937 random(seed);
        // Returns a value in [0, n); for n = 100 that is 0 to 99.
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        const auto deadline = std::chrono::steady_clock::now() + runTime;
        while (std::chrono::steady_clock::now() < deadline) {
            const Identifier& id = ids[pick(DescriptorCount)];
            // The thresholds below split the 100 values into 20 announce, 30 invalidate, 8 manage,
            // 5 unmanage, 7 resolve, 15 read, 12 lock, 2 mode and 1 virtual.
            const int op = pick(100);
            try {
                if (op < 20) {
                    auto handle = layer->announceDeviceInstance("KA-408", "amp-" + std::to_string(pick(DescriptorCount)));
                    std::lock_guard<std::mutex> guard(handlesMutex);
                    // The announcement itself runs outside handlesMutex; only the slot write is
                    // guarded.
                    handles[pick(64)] = handle;
                    ++counts["announce"];
                } else if (op < 50) {
                    std::shared_ptr<Common::IDeviceInstanceHandle> handle;
                    {
                        std::lock_guard<std::mutex> guard(handlesMutex);
                        // The handle is copied out under the mutex so the layer call below runs
                        // without holding it.
                        handle = handles[pick(64)];
                    }
                    // An empty slot is skipped but still counted.
                    if (handle) layer->invalidateDevice(handle);
                    ++counts["invalidate"];
                } else if (op < 58) {
                    layer->manageDevice(id);
                    ++counts["manage"];
                } else if (op < 63) {
                    layer->unmanageDevice(id);
                    ++counts["unmanage"];
                } else if (op < 70) {
                    layer->resolveOutOfSync(id, pick(2));
                    ++counts["resolve"];
                } else if (op < 85) {
                    // The id list is a snapshot, so a device can disappear before findDevice; the
                    // expired weak pointer is then skipped and not-found exceptions are swallowed
                    // below.
                    for (const auto& known : layer->getDeviceIds()) {
                        layer->getDeviceState(known);
                        if (auto device = layer->findDevice(known).lock()) {
                            device->getState();
                            device->getInstances();
                        }
                    }
                    ++counts["read"];
                } else if (op < 97) {
                    std::shared_ptr<Common::IDeviceInstanceHandle> handle;
                    {
                        std::lock_guard<std::mutex> guard(handlesMutex);
                        handle = handles[pick(64)];
                    }
                    if (handle) {
                        // Locking the handle holds the device lock while the layer is queried,
                        // exercising nested locking; a removed instance throws
                        // NoDeviceInstanceException, which is ignored below.
                        auto locked = handle->lock();
                        layer->getDeviceOfInstance(locked->getInstance().get());
                    }
                    ++counts["lock"];
                } else if (op < 99) {
                    // Holds either lock for about 200 microseconds while announcing, which
                    // switches the layer's mode under the other threads.
                    auto lock = pick(2) == 0 ? layer->acquireUpdateLock() : layer->acquireInitializationLock();
                    layer->announceDeviceInstance("KA-408", "amp-" + std::to_string(pick(DescriptorCount)));
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    ++counts["mode"];
                } else {
                    auto device = layer->createVirtualDevice("KA-408");
                    // Half of the virtual devices are unmanaged right away.
                    if (pick(2) == 0) layer->unmanageDevice(device->getDeviceId());
                    ++counts["virtual"];
                }
            } catch (const IDeviceManager::DeviceNotFoundException&) {
            } catch (const IDeviceRepository::DeviceNotFoundException&) {
            } catch (const Common::IDevice::DeviceInstanceNotFoundException&) {
            } catch (const Common::IDeviceInstanceHandle::NoDeviceInstanceException&) {
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> guard(failuresMutex);
                failures.push_back(e.what());
            }
        }
        std::lock_guard<std::mutex> guard(doneMutex);
        ++finished;
        // The watchdog waits on this count, so each worker signals once as it leaves its loop.
        doneCondition.notify_all();
    };

    std::vector<std::thread> threads;
    // Seeds 1000 to 1007 make each thread's sequence of operations repeatable, though not how the
    // threads interleave.
    for (int i = 0; i < ThreadCount; ++i) threads.emplace_back(work, 1000u + static_cast<unsigned>(i));
    {
        // Generous beyond the run time (sanitizers slow everything down), yet bounded.
        std::unique_lock<std::mutex> lock(doneMutex);
        // Waits up to the run time plus 120 seconds; on timeout the process exits with _Exit,
        // because joining a deadlocked thread would hang, and _Exit also skips destructors that
        // might block.
        if (!doneCondition.wait_for(lock, runTime + std::chrono::seconds(120), [&] { return finished == ThreadCount; })) {
            std::fprintf(stderr, "Watchdog: %d of %d threads still busy, deadlock suspected.\n", ThreadCount - finished,
                         ThreadCount);
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
    }
    for (auto& thread : threads) thread.join();

    // All workers are joined, so failures can be read without its mutex.
    for (const auto& failure : failures) ADD_FAILURE() << "unexpected exception: " << failure;
    for (const auto& [op, count] : counts) {
        // Each operation must have run at least once, which for the 1% virtual branch relies on
        // enough iterations in the run time.
        EXPECT_GT(count.load(), 0) << op;
        std::printf("%-10s %ld\n", op.c_str(), count.load());
    }
    std::printf("events     %ld\n", events.notifications.load());
    EXPECT_GT(events.notifications.load(), 0);

    // Quiet now: drain, then check every device's rules and the repositories' disjointness.
    layer->acquireUpdateLock().reset();
    const auto managed = layer->getManagedDeviceIds();
    for (const auto& id : layer->getUnmanagedDeviceIds()) {
        // No id may be both managed and unmanaged.
        EXPECT_EQ(std::find(managed.begin(), managed.end(), id), managed.end());
    }
    for (const auto& id : layer->getDeviceIds()) {
        auto device = layer->getDevice(id);
        int active = 0, incoming = 0, unclassified = 0;
        for (const auto& entry : device->getInstances()) {
            active += entry.classification == InstanceClassification::Active;
            incoming += entry.classification == InstanceClassification::Incoming;
            unclassified += entry.classification == InstanceClassification::Unclassified;
        }
        // Each device ends with exactly one active instance, at most one incoming instance and no
        // unclassified one.
        EXPECT_EQ(active, 1);
        EXPECT_LE(incoming, 1);
        EXPECT_EQ(unclassified, 0);
    }
    // Cleared first so that notifications delivered while the layer shuts down no longer call into
    // it.
    reader = nullptr;
    layer.reset();  // joins the update threads
}
