#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "IExtension.h"

namespace Ocp1Device {
class Extension;
}

namespace VeskExtension {

class Extension;

// The "vesk" component as the device layer loads it: the settings' "driver" chooses what presents
// the amplifiers, the simulation (the default, also when "driver" is absent, so that every settings
// document keeps its meaning) or "ocp1", real devices over OCP.1. The choice is free until the
// component hands out devices (restoreDevices); after that a settings change may not switch drivers,
// since the device layer holds the first driver's instances. Recalling a project makes a new
// component, which may choose again.
class Component final : public Common::IExtension {
public:
    static constexpr const char* Simulation = "simulation";
    static constexpr const char* Ocp1 = "ocp1";

    Component();
    ~Component() override;

    std::string getName() override;
    std::vector<std::uint8_t> storeSettings() override;
    // Validates all of it before anything changes; throws ExtensionInitializationException.
    void restoreSettings(const std::vector<std::uint8_t>& settings) override;
    std::vector<std::uint8_t> preserveState() override { return {}; }
    void restoreState(const std::vector<std::uint8_t>&) override {}
    void onRecallCompleted() override {}
    void restoreDevices(std::weak_ptr<Common::IDeviceComponentHost> host,
                        const std::vector<std::vector<std::uint8_t>>& deviceSettings) override;
    void shutdown() override;

    // See VeskExtension::flushEvents; nothing to flush for devices over OCP.1.
    void flushEvents();

private:
    std::mutex mutex_;
    std::string driver_ = Simulation;                // guarded by mutex_
    std::shared_ptr<Extension> simulation_;          // guarded by mutex_; while the driver is the simulation
    std::shared_ptr<Ocp1Device::Extension> ocp1_;    // guarded by mutex_; while the driver is "ocp1"
    nlohmann::json ocp1Others_ = nlohmann::json::object();  // guarded by mutex_; other members beside "ocp1"
    bool devicesRestored_ = false;                   // guarded by mutex_
};

}  // namespace VeskExtension
