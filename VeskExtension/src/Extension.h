#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "IDeviceComponentHost.h"
#include "IExtension.h"
#include "InstanceState.h"

namespace VeskExtension {

class DeviceInstance;
class EventDispatcher;
class InstanceFactory;
class SimulatedAmplifier;
class SimulatedNetwork;

// The "vesk" component: discovers the simulated amplifiers on the selected network and announces
// them to the device layer, re-creates the devices of recalled projects, and owns the threads that
// drive the simulation and deliver object events.
//
// Threads: the world thread (discovery, announcements, timers and drift of the simulation) and the
// event thread (EventDispatcher); both start with restoreDevices and end in shutdown. Neither
// calls the device layer with a lock of the extension held.
class Extension final : public Common::IExtension {
public:
    static constexpr std::size_t MaxSettingsBytes = 16u << 20;
    static constexpr auto PassInterval = std::chrono::milliseconds(1000);
    static constexpr auto RetryInterval = std::chrono::milliseconds(100);
    static constexpr int MaxDeferrals = 50;

    Extension();
    ~Extension() override;
    Extension(const Extension&) = delete;
    Extension& operator=(const Extension&) = delete;

    // ISystemComponent
    std::string getName() override;
    // {"network", "selected_network" (this machine's IPv4 interfaces), "simulation", other members as given}.
    std::vector<std::uint8_t> storeSettings() override;
    // Validates all of it before anything changes; throws ExtensionInitializationException.
    void restoreSettings(const std::vector<std::uint8_t>& settings) override;
    std::vector<std::uint8_t> preserveState() override { return {}; }
    void restoreState(const std::vector<std::uint8_t>&) override {}
    void onRecallCompleted() override {}

    // IDeviceComponent: registers the factories, re-creates the recorded devices, starts discovery.
    // Throws ExtensionException when records had to be skipped (the others are restored).
    void restoreDevices(std::weak_ptr<Common::IDeviceComponentHost> host,
                        const std::vector<std::vector<std::uint8_t>>& deviceSettings) override;

    // IExtension
    void shutdown() override;

    // See VeskExtension::flushEvents.
    void flushEvents();

private:
    using Clock = std::chrono::steady_clock;

    struct Announcement {
        std::weak_ptr<SimulatedAmplifier> amplifier;
        std::shared_ptr<Common::IDeviceInstanceHandle> handle;
        std::weak_ptr<DeviceInstance> instance;
        std::uint64_t revision = 0;
    };
    // An amplifier not announced yet: waiting for a fresh instance, or after a refused announcement.
    struct Deferral {
        int attempts = 0;  // times the device layer answered with an instance it had
        int failures = 0;  // announcements refused
        Clock::time_point next;
    };

    void start();
    void run();
    Clock::time_point discover(Common::IDeviceComponentHost& host, bool active,
                               const std::vector<std::shared_ptr<SimulatedAmplifier>>& amplifiers);
    void announce(Common::IDeviceComponentHost& host, const std::shared_ptr<SimulatedAmplifier>& amplifier);
    void restoreRecord(Common::IDeviceComponentHost& host, const std::vector<std::uint8_t>& bytes);

    const std::shared_ptr<SimulatedNetwork> network_;
    const std::shared_ptr<EventDispatcher> dispatcher_;
    std::vector<std::shared_ptr<InstanceFactory>> factories_;

    std::mutex lifecycleMutex_;  // serialises restoreDevices and shutdown; outside the world lock
    std::thread worldThread_;    // guarded by lifecycleMutex_

    // Guarded by the world lock (network_->mutex()), which the world thread waits on.
    std::weak_ptr<Common::IDeviceComponentHost> host_;
    std::uint64_t hostGeneration_ = 0;
    std::string selectedNetwork_;                          // "" none, "offline", or an address
    nlohmann::json otherSettings_ = nlohmann::json::object();
    std::uint64_t settingsGeneration_ = 0;
    bool stopping_ = false;

    // World thread only.
    std::map<std::string, Announcement> announced_;
    std::map<std::string, Deferral> deferred_;
};

}  // namespace VeskExtension
