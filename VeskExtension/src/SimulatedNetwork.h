#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "AmplifierState.h"
#include "SimulatedAmplifier.h"
#include "SimulationDescription.h"

namespace VeskExtension {

// The amplifiers physically present, shared by every extension object of the process: a project
// recall replaces the extension but not the amplifiers. Passive: the extension that drives it runs
// its timers and drift on its own thread.
//
// Lock order: the world lock (mutex()), then a device instance's binding lock, then an amplifier
// state's lock; the event queue's lock is a leaf. The world lock is never held while calling the
// device layer or a state listener.
class SimulatedNetwork {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto DriftInterval = std::chrono::milliseconds(2000);

    // The process's network, built with the default fleet on first use.
    static std::shared_ptr<SimulatedNetwork> current();
    static void reset();

    SimulatedNetwork();

    std::mutex& mutex() const { return mutex_; }
    // Notified whenever the world or its timers change.
    std::condition_variable& wakeUp() const { return wakeUp_; }

    // With mutex() held.
    std::uint64_t generation() const { return generation_; }
    const SimulationDescription& description() const { return description_; }
    std::vector<std::shared_ptr<SimulatedAmplifier>> amplifiers() const;
    std::shared_ptr<SimulatedAmplifier> find(const std::string& descriptor) const;
    // Becomes the driver when there is none; true when `owner` drives.
    bool drive(const void* owner);
    void release(const void* owner);
    // When the driver has work next (timers, drift); far future for anyone else.
    Clock::time_point nextDeadline(const void* owner) const;

    // These take the lock themselves.
    // Brings the world to the description: amplifiers appear, change, go offline or vanish.
    void apply(const SimulationDescription& next);
    void schedule(const std::shared_ptr<AmplifierState>& state, const FollowUps& followUps);
    Clock::duration scaled(std::chrono::milliseconds nominal) const;
    // Runs the timers that are due and the drift, if `owner` drives.
    void runDue(const void* owner, std::mt19937& random);

private:
    struct Timer {
        std::weak_ptr<AmplifierState> state;
        FollowUp step;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable wakeUp_;
    SimulationDescription description_;                                    // guarded by mutex_
    std::vector<std::shared_ptr<SimulatedAmplifier>> amplifiers_;          // guarded by mutex_, description order
    std::map<std::string, std::shared_ptr<SimulatedAmplifier>> byDescriptor_;  // guarded by mutex_
    std::multimap<Clock::time_point, Timer> timers_;                       // guarded by mutex_
    Clock::time_point nextDrift_;                                          // guarded by mutex_
    std::uint64_t generation_ = 0;                                         // guarded by mutex_
    const void* driver_ = nullptr;                                         // guarded by mutex_
    std::atomic<double> timeScale_{1.0};
};

}  // namespace VeskExtension
