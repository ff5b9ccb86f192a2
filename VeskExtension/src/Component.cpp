/*
 * Chooses the component's device driver, either the simulation Extension or the OCP.1
 * Ocp1Device::Extension, and forwards the host's calls to whichever one is current. Each method
 * copies the driver pointers under mutex_ and then calls the driver without the lock held, so a
 * driver's work never runs under mutex_. The "driver" member of the settings picks the driver.
 * This choice is fixed once restoreDevices has run. For OCP.1, unknown top-level members are kept
 * and written back when settings are stored.
 */
#include "Component.h"

#include "Extension.h"
#include "JsonInput.h"
#include "Logger.h"
#include "NetworkInterfaces.h"
#include "Ocp1Extension.h"
#include "Ocp1SettingsInput.h"
#include "VeskExtension.h"

namespace VeskExtension {

namespace {

// Logs the reason and returns the exception rather than throwing it, so callers write `throw
// refused(...)` and the host sees the message prefixed with "Invalid settings: ".
Common::IExtension::ExtensionInitializationException refused(const std::string& reason)
{
    KORVO_LOG(Error) << "Settings refused: " << reason << ".";
    return Common::IExtension::ExtensionInitializationException("Invalid settings: " + reason);
}

}  // namespace

// A component whose settings are never restored therefore simulates.
Component::Component() : simulation_(std::make_shared<Extension>()) {}

Component::~Component() { shutdown(); }

std::string Component::getName() { return ComponentName; }

std::vector<std::uint8_t> Component::storeSettings()
{
    std::shared_ptr<Extension> simulation;
    std::shared_ptr<Ocp1Device::Extension> ocp1;
    nlohmann::json document;
    {
        std::lock_guard lock(mutex_);
        simulation = simulation_;
        ocp1 = ocp1_;
        document = ocp1Others_;
    }
    // The simulation stores its own document as it is. For OCP.1, the document is rebuilt from the
    // members kept at the last restore plus the driver's current settings.
    if (simulation) return simulation->storeSettings();
    const auto settings = ocp1->settings();
    // An empty network selection is left out, so it comes back as absent on restore.
    if (!settings.network.empty()) document["network"] = settings.network;
    document["driver"] = Ocp1;
    document["ocp1"] = settings.toJson();
    // Written for the host only; restoreSettings skips this member.
    document["selected_network"] = selectedNetworkDocument();
    const auto text = document.dump();
    return {text.begin(), text.end()};
}

void Component::restoreSettings(const std::vector<std::uint8_t>& settings)
{
    // No settings: the driver keeps what it has.
    if (settings.empty()) return;
    // A document without "driver" restores as a simulation.
    std::string driver = Simulation;
    nlohmann::json document;
    {
        try {
            document = parseJsonInput(settings, Extension::MaxSettingsBytes);
            if (!document.is_object()) throw InvalidInput("settings must be a JSON object");
            if (document.contains("driver")) {
                driver = requireString(document["driver"], "\"driver\"", 32);
                if (driver != Simulation && driver != Ocp1) {
                    throw InvalidInput("\"driver\" must be \"simulation\" or \"ocp1\"");
                }
            }
        } catch (const InvalidInput& e) {
            throw refused(e.what());
        }
    }

    std::unique_lock lock(mutex_);
    // devicesRestored_ is never cleared, so after devices are handed out only settings for the
    // same driver are accepted.
    if (driver != driver_ && devicesRestored_) {
        throw refused("\"driver\" can not change while the component's devices are in use; recall a project "
                      "with these settings instead");
    }
    if (driver == Simulation) {
        if (!simulation_) {
            ocp1_.reset();  // never started: nothing to stop
            simulation_ = std::make_shared<Extension>();
            driver_ = Simulation;
            KORVO_LOG(Info) << "Device driver: simulation.";
        }
        auto simulation = simulation_;
        // Released before the driver restores, so the driver's work runs without mutex_ held.
        lock.unlock();
        simulation->restoreSettings(settings);
        return;
    }

    Ocp1Device::Settings parsed;
    // Collects the members that neither this method nor the OCP.1 parser reads, so storeSettings
    // can return them unchanged.
    auto others = nlohmann::json::object();
    try {
        std::string network;
        for (const auto& [key, value] : document.items()) {
            if (key == "network") {
                network = requireString(value, "\"network\"", 64);
                if (!isValidNetworkSelection(network)) {
                    throw InvalidInput("\"network\" must be \"offline\" or an interface address");
                }
            } else if (key != "driver" && key != "ocp1" && key != "selected_network") {
                others[key] = value;
            }
        }
        parsed = parseOcp1Settings(document.contains("ocp1") ? document["ocp1"] : nlohmann::json(), network);
    } catch (const InvalidInput& e) {
        throw refused(e.what());
    }
    // The OCP.1 driver is created only on a switch; later restores with the same driver reuse it
    // and only apply new settings.
    if (!ocp1_) {
        if (simulation_) simulation_->shutdown();  // never started: its threads were not running
        simulation_.reset();
        ocp1_ = Ocp1Device::Extension::create();
        driver_ = Ocp1;
        KORVO_LOG(Info) << "Device driver: OCP.1.";
    }
    ocp1Others_ = std::move(others);
    auto ocp1 = ocp1_;
    lock.unlock();
    ocp1->applySettings(std::move(parsed));
}

void Component::restoreDevices(std::weak_ptr<Common::IDeviceComponentHost> host,
                               const std::vector<std::vector<std::uint8_t>>& deviceSettings)
{
    std::shared_ptr<Extension> simulation;
    std::shared_ptr<Ocp1Device::Extension> ocp1;
    {
        std::lock_guard lock(mutex_);
        devicesRestored_ = true;
        simulation = simulation_;
        ocp1 = ocp1_;
    }
    // Only one of the two pointers is set, because each switch resets the other one.
    if (simulation) {
        simulation->restoreDevices(std::move(host), deviceSettings);
    } else {
        ocp1->restoreDevices(std::move(host), deviceSettings);
    }
}

void Component::shutdown()
{
    std::shared_ptr<Extension> simulation;
    std::shared_ptr<Ocp1Device::Extension> ocp1;
    {
        std::lock_guard lock(mutex_);
        simulation = simulation_;
        ocp1 = ocp1_;
    }
    if (simulation) simulation->shutdown();
    if (ocp1) ocp1->shutdown();
}

void Component::flushEvents()
{
    std::shared_ptr<Extension> simulation;
    {
        std::lock_guard lock(mutex_);
        simulation = simulation_;
    }
    // Only the simulation has events to flush; with OCP.1 this does nothing.
    if (simulation) simulation->flushEvents();
}

}  // namespace VeskExtension
