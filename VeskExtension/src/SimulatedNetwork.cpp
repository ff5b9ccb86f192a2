/*
 * Holds the process-wide simulated world: a lazily created shared instance, its amplifiers in
 * description order and by descriptor, and a time-ordered multimap of follow-up timers. apply
 * reconciles the world with a new SimulationDescription under mutex_. Only after unlocking does it
 * tell lost amplifiers' users and publish state changes, as the lock order requires. drive lets
 * the first owner become the driver. Only that owner gets real deadlines from nextDeadline, and
 * only it runs timers and drift in runDue. wakeUp_ is notified after each change so a waiting
 * driver can recompute its deadline.
 */
#include "SimulatedNetwork.h"

#include <algorithm>

namespace VeskExtension {

namespace {

std::mutex currentMutex;
std::shared_ptr<SimulatedNetwork> currentNetwork;  // guarded by currentMutex

}  // namespace

std::shared_ptr<SimulatedNetwork> SimulatedNetwork::current()
{
    std::lock_guard lock(currentMutex);
    // After reset, the next call builds a fresh network with the default fleet.
    if (!currentNetwork) currentNetwork = std::make_shared<SimulatedNetwork>();
    return currentNetwork;
}

void SimulatedNetwork::reset()
{
    std::lock_guard lock(currentMutex);
    currentNetwork.reset();
}

SimulatedNetwork::SimulatedNetwork() : nextDrift_(Clock::now() + DriftInterval) { apply(SimulationDescription::defaultFleet()); }

std::vector<std::shared_ptr<SimulatedAmplifier>> SimulatedNetwork::amplifiers() const { return amplifiers_; }

std::shared_ptr<SimulatedAmplifier> SimulatedNetwork::find(const std::string& descriptor) const
{
    auto it = byDescriptor_.find(descriptor);
    return it != byDescriptor_.end() ? it->second : nullptr;
}

bool SimulatedNetwork::drive(const void* owner)
{
    // The caller holds mutex(). The first owner to ask claims the role; any other owner gets false
    // until release.
    if (driver_ == nullptr) driver_ = owner;
    return driver_ == owner;
}

void SimulatedNetwork::release(const void* owner)
{
    {
        std::lock_guard lock(mutex_);
        if (driver_ == owner) driver_ = nullptr;
    }
    // Notified after the lock is dropped, so a woken waiter can take it at once.
    wakeUp_.notify_all();  // another extension may take over
}

SimulatedNetwork::Clock::time_point SimulatedNetwork::nextDeadline(const void* owner) const
{
    // Timers are keyed by time in a multimap, so begin() is the earliest.
    if (driver_ != owner) return Clock::time_point::max();
    auto next = description_.drift ? nextDrift_ : Clock::time_point::max();
    if (!timers_.empty()) next = std::min(next, timers_.begin()->first);
    return next;
}

void SimulatedNetwork::apply(const SimulationDescription& next)
{
    std::vector<std::shared_ptr<SimulatedAmplifier>> lost;
    std::vector<std::pair<std::shared_ptr<AmplifierState>, Changes>> changed;
    {
        std::lock_guard lock(mutex_);
        std::map<std::string, std::shared_ptr<SimulatedAmplifier>> kept;
        std::vector<std::shared_ptr<SimulatedAmplifier>> ordered;
        for (const auto& description : next.amplifiers) {
            auto existing = find(description.descriptor);
            // Identity is the descriptor, and the model is compared by name.
            if (existing && existing->model().name != description.model->name) {
                // Another model under the same identity: a different box took its place. (Another
                // channel count is the same box with output modules added or removed.)
                lost.push_back(existing);
                existing.reset();
            }
            if (!existing) {
                existing = std::make_shared<SimulatedAmplifier>(description);
            } else {
                Changes changes;
                const bool wasOnline = existing->online();
                existing->update(description, changes);
                // An amplifier that goes offline stays in the world, but its users hear that it is
                // lost.
                if (wasOnline && !existing->online()) lost.push_back(existing);
                if (!changes.empty()) changed.emplace_back(existing->state(), std::move(changes));
            }
            kept[description.descriptor] = existing;
            ordered.push_back(existing);
        }
        // Descriptors missing from the new description are dropped and their users told.
        for (const auto& [descriptor, amplifier] : byDescriptor_) {
            if (!kept.count(descriptor)) lost.push_back(amplifier);
        }
        amplifiers_ = std::move(ordered);
        byDescriptor_ = std::move(kept);
        const bool driftStarts = next.drift && !description_.drift;
        description_ = next;
        timeScale_ = next.timeScale;
        // nextDrift_ is reset only when drift is switched on, since a deadline left from earlier
        // would make runDue drift at once.
        if (driftStarts) nextDrift_ = Clock::now() + scaled(DriftInterval);
        // Bumped on every apply, even one that changes nothing.
        ++generation_;
    }
    // The lock has been released by now, so these listener calls keep the rule that the world lock
    // is never held while calling them.
    for (const auto& amplifier : lost) amplifier->loseUsers();
    for (const auto& [state, changes] : changed) state->publish(changes);
    wakeUp_.notify_all();
}

void SimulatedNetwork::schedule(const std::shared_ptr<AmplifierState>& state, const FollowUps& followUps)
{
    if (followUps.empty()) return;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        // Equal times are kept as separate entries by the multimap.
        for (const auto& step : followUps) timers_.emplace(now + scaled(step.delay), Timer{state, step});
    }
    wakeUp_.notify_all();
}

SimulatedNetwork::Clock::duration SimulatedNetwork::scaled(std::chrono::milliseconds nominal) const
{
    // 2000 ms at a time scale of 0.5 gives 1000 ms. A 0.5 ms result at scale 0.001 is raised to
    // the 1 ms floor.
    const auto scaledTime = std::chrono::duration<double, std::milli>(nominal.count() * timeScale_.load());
    return std::max<Clock::duration>(std::chrono::duration_cast<Clock::duration>(scaledTime),
                                     std::chrono::milliseconds(1));
}

void SimulatedNetwork::runDue(const void* owner, std::mt19937& random)
{
    std::vector<Timer> due;
    std::vector<std::shared_ptr<SimulatedAmplifier>> drifting;
    {
        std::lock_guard lock(mutex_);
        // Anyone but the driver returns without touching timers or drift.
        if (driver_ != owner) return;
        const auto now = Clock::now();
        // Due timers are moved out under the lock and run afterwards, so followUp and publish run
        // without the world lock.
        while (!timers_.empty() && timers_.begin()->first <= now) {
            due.push_back(std::move(timers_.begin()->second));
            timers_.erase(timers_.begin());
        }
        if (description_.drift && nextDrift_ <= now) {
            drifting = amplifiers_;
            // Drift waits at least 20 ms: DriftInterval at scale 0.001 would be 2 ms.
            nextDrift_ = now + std::max<Clock::duration>(scaled(DriftInterval), std::chrono::milliseconds(20));
        }
    }
    for (const auto& timer : due) {
        auto state = timer.state.lock();
        // The state is gone when its amplifier was replaced or removed.
        if (!state) continue;
        Changes changes;
        FollowUps next;
        state->followUp(timer.step, changes, next);
        state->publish(changes);
        // Follow-ups may chain; each next step is timed from now rather than from the original
        // deadline.
        schedule(state, next);
    }
    for (const auto& amplifier : drifting) {
        // Offline amplifiers keep their sensor values.
        if (!amplifier->online()) continue;
        Changes changes;
        amplifier->state()->drift(random, changes);
        amplifier->state()->publish(changes);
    }
}

}  // namespace VeskExtension
