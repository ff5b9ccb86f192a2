#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AmplifierState.h"
#include "SimulationDescription.h"
#include "WeakList.h"

namespace VeskExtension {

class SimulatedAmplifier;

// Something that presents an amplifier (a device instance) and must hear when it disappears.
class AmplifierUser {
public:
    virtual void onAmplifierLost(const SimulatedAmplifier& amplifier) = 0;

protected:
    ~AmplifierUser() = default;
};

// One amplifier of the simulated network: its live state and whether it is reachable.
class SimulatedAmplifier {
public:
    explicit SimulatedAmplifier(const AmplifierDescription& description);

    const std::string& descriptor() const { return descriptor_; }
    const ModelInfo& model() const { return *model_; }
    const std::shared_ptr<AmplifierState>& state() const { return state_; }
    bool online() const { return online_.load(); }
    bool ready() const { return ready_.load(); }
    // Counts changes of what instances report besides values (name, readiness, firmware, serial).
    std::uint64_t revision() const { return revision_.load(); }

    // Applies a changed description of the same amplifier (same model; the channel count may differ);
    // reports value changes. Called with the world lock held.
    void update(const AmplifierDescription& next, Changes& changes);

    void addUser(const std::weak_ptr<AmplifierUser>& user);
    void removeUser(const AmplifierUser* user);
    // Tells every user that the amplifier is gone (removed, switched off the network, replaced).
    void loseUsers();

private:
    const std::string descriptor_;
    const ModelInfo* const model_;
    const std::shared_ptr<AmplifierState> state_;
    std::atomic<bool> online_;
    std::atomic<bool> ready_;
    std::atomic<std::uint64_t> revision_{0};
    AmplifierDescription description_;  // guarded by the world lock

    WeakList<AmplifierUser> users_;
};

}  // namespace VeskExtension
