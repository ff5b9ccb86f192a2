/*
 * Implements the component: the settings round trip, re-creating recorded devices, and a world
 * thread that drives the simulated network and keeps the device layer's announcements in step with
 * the amplifiers. The host, selection, other settings and stopping flag live under the network's
 * mutex; each writer bumps a generation counter and notifies the network's wakeUp condition so
 * that run() notices. run() releases that lock before discover() and announce(), which call the
 * device layer and use the world-thread-only maps announced_ and deferred_. restoreDevices starts
 * both threads; shutdown ends the world thread first, then the dispatcher.
 */
#include "Extension.h"

#include <algorithm>
#include <set>

#include "DeviceInstance.h"
#include "DeviceRecord.h"
#include "EventDispatcher.h"
#include "ILockedDeviceInstance.h"
#include "InstanceFactory.h"
#include "JsonInput.h"
#include "Logger.h"
#include "NetworkInterfaces.h"
#include "SimulatedNetwork.h"
#include "VeskExtension.h"

namespace VeskExtension {

Extension::Extension()
    : network_(SimulatedNetwork::current()), dispatcher_(std::make_shared<EventDispatcher>())
{
    for (const auto& model : ModelCatalog::models()) {
        // All factories share one dispatcher and one network, so every instance they make posts to
        // the same event thread.
        factories_.push_back(std::make_shared<InstanceFactory>(model, DeviceInstance::Links{dispatcher_, network_}));
    }
}

Extension::~Extension() { shutdown(); }

std::string Extension::getName() { return ComponentName; }

std::vector<std::uint8_t> Extension::storeSettings()
{
    nlohmann::json document;
    {
        std::lock_guard lock(network_->mutex());
        // Starting from the kept unknown members lets them survive a store and restore unchanged.
        document = otherSettings_;
        if (!selectedNetwork_.empty()) document["network"] = selectedNetwork_;
        document["simulation"] = network_->description().toJson();
    }
    // Built after the world lock is released.
    document["selected_network"] = selectedNetworkDocument();
    const auto text = document.dump();
    return {text.begin(), text.end()};
}

void Extension::restoreSettings(const std::vector<std::uint8_t>& settings)
{
    // Empty input keeps every setting; a document without "network" instead resets the selection
    // to "" and replaces the kept members.
    if (settings.empty()) return;
    std::string selection;
    std::optional<SimulationDescription> simulation;
    auto others = nlohmann::json::object();
    // Everything is parsed into locals first; only InvalidInput becomes
    // ExtensionInitializationException, and other exception types pass through unchanged.
    try {
        const auto document = parseJsonInput(settings, MaxSettingsBytes);
        if (!document.is_object()) throw InvalidInput("settings must be a JSON object");
        for (const auto& [key, value] : document.items()) {
            if (key == "network") {
                selection = requireString(value, "\"network\"", 64);
                if (!isValidNetworkSelection(selection)) {
                    throw InvalidInput("\"network\" must be \"offline\" or an interface address");
                }
            } else if (key == "simulation") {
                simulation = SimulationDescription::fromJson(value);
            } else if (key != "selected_network") {
                // Members of other versions and of imported projects are kept as they are.
                others[key] = value;
            }
        }
    } catch (const InvalidInput& e) {
        KORVO_LOG(Error) << "Settings refused: " << e.what() << ".";
        throw Common::IExtension::ExtensionInitializationException(std::string("Invalid settings: ") + e.what());
    }
    // Without a "simulation" member the running simulation is left as it is.
    if (simulation) network_->apply(*simulation);
    {
        std::lock_guard lock(network_->mutex());
        if (selection != selectedNetwork_) {
            KORVO_LOG(Info) << "Device network: '" << selection << "'.";
        }
        selectedNetwork_ = selection;
        otherSettings_ = std::move(others);
        // The world thread treats a new generation as a change and runs a discovery pass at once.
        ++settingsGeneration_;
    }
    network_->wakeUp().notify_all();
}

void Extension::restoreDevices(std::weak_ptr<Common::IDeviceComponentHost> weakHost,
                               const std::vector<std::vector<std::uint8_t>>& deviceSettings)
{
    std::lock_guard lifecycle(lifecycleMutex_);
    auto host = weakHost.lock();
    if (!host) throw Common::ExtensionException("The device layer is not available.");
    {
        std::lock_guard lock(network_->mutex());
        // Checked under the world lock, so a host is never installed once shutdown has set
        // stopping_.
        if (stopping_) throw Common::ExtensionException("The extension has been shut down.");
        host_ = weakHost;
        // A new host generation makes the world thread clear announced_ and deferred_ before its
        // next pass.
        ++hostGeneration_;
    }
    for (const auto& factory : factories_) host->registerFactory(factory);

    std::size_t failed = 0;
    // A bad record is counted and logged, and the remaining records are still restored.
    for (const auto& record : deviceSettings) {
        try {
            restoreRecord(*host, record);
        } catch (const InvalidInput& e) {
            ++failed;
            KORVO_LOG(Error) << "Device record skipped: " << e.what() << ".";
        } catch (const std::exception& e) {
            ++failed;
            KORVO_LOG(Error) << "Device record could not be restored: " << e.what();
        }
    }
    // Threads start before the failure is reported, so discovery runs even when records were
    // skipped.
    start();
    network_->wakeUp().notify_all();
    if (failed > 0) throw Common::ExtensionException("Some device records could not be restored.");
}

void Extension::restoreRecord(Common::IDeviceComponentHost& host, const std::vector<std::uint8_t>& bytes)
{
    const auto record = DeviceRecord::parse(bytes);
    std::shared_ptr<Common::IDeviceInstanceHandle> handle;
    std::shared_ptr<DeviceInstance> created;
    {
        InstanceFactory::AnnouncementScope scope(record);
        handle = host.announceDeviceInstance(record.model->name, record.descriptor);
        created = scope.created();
    }
    if (!handle) throw Common::ExtensionException("The device layer returned no handle.");
    // created() is null when the announcement made no new instance.
    if (!created) {
        // The device was known already (the same descriptor twice): its instance takes the values.
        auto locked = handle->lock();
        if (auto existing = std::dynamic_pointer_cast<DeviceInstance>(locked->getInstance())) {
            existing->applyRecord(record);
        }
    }
    KORVO_LOG(Debug) << "Restored device " << record.descriptor << " (" << record.model->name
                     << (record.legacy ? ", legacy record)." : ").");
    // Invalidated in both cases so the device layer reads the restored values.
    host.invalidateDevice(handle);
}

void Extension::start()
{
    // Only the first call starts threads; after shutdown restoreDevices stops at stopping_ before
    // reaching here.
    if (worldThread_.joinable()) return;
    dispatcher_->start();
    // The thread uses the raw this; the destructor's shutdown joins it before members are
    // destroyed.
    worldThread_ = std::thread([this] { run(); });
}

void Extension::shutdown()
{
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        std::lock_guard lock(network_->mutex());
        stopping_ = true;
    }
    network_->wakeUp().notify_all();
    if (worldThread_.joinable()) {
        // Called from the world thread itself: it leaves its loop once this call returns, since
        // stopping_ is set.
        if (worldThread_.get_id() == std::this_thread::get_id()) {
            worldThread_.detach();
        } else {
            worldThread_.join();
        }
    }
    // The dispatcher ends after the world thread, which no longer runs by this point when joined.
    dispatcher_->stop();
}

void Extension::flushEvents() { dispatcher_->flush(); }

void Extension::run()
{
    std::mt19937 random(std::random_device{}());
    std::uint64_t seenWorld = 0;
    std::uint64_t seenSettings = 0;
    std::uint64_t seenHost = 0;
    // Forces a pass on the first loop although no generation has moved yet.
    bool first = true;
    auto nextPass = Clock::now();
    std::unique_lock lock(network_->mutex());
    while (!stopping_) {
        network_->drive(this);
        const auto now = Clock::now();
        // Wakes at the earliest of the simulation's next deadline, the scheduled pass, or one
        // PassInterval from now.
        const auto deadline = std::min({network_->nextDeadline(this), nextPass, now + PassInterval});
        const bool changed = first || network_->generation() != seenWorld || settingsGeneration_ != seenSettings ||
                             hostGeneration_ != seenHost;
        // A notify on wakeUp or the deadline reruns drive() before deciding again.
        if (!changed && now < deadline) {
            network_->wakeUp().wait_until(lock, deadline);
            continue;
        }
        first = false;
        seenWorld = network_->generation();
        seenSettings = settingsGeneration_;
        const bool hostChanged = hostGeneration_ != seenHost;
        seenHost = hostGeneration_;
        auto host = host_.lock();
        const bool active = selectedNetwork_ != "offline";
        const auto amplifiers = network_->amplifiers();
        // A change forces discovery even before nextPass is due.
        const bool passDue = changed || Clock::now() >= nextPass;
        // Host, selection and amplifiers were copied above, so the device layer and runDue are
        // called without the world lock.
        lock.unlock();
        try {
            network_->runDue(this, random);
            if (hostChanged) {
                // A new device layer (or a cleared one): nothing announced so far counts any more.
                announced_.clear();
                deferred_.clear();
            }
            if (passDue) nextPass = host ? discover(*host, active, amplifiers) : Clock::now() + PassInterval;
        } catch (const std::exception& e) {
            KORVO_LOG(Error) << "Simulation step failed: " << e.what();
            nextPass = Clock::now() + PassInterval;
        } catch (...) {
            KORVO_LOG(Error) << "Simulation step failed.";
            nextPass = Clock::now() + PassInterval;
        }
        // Released before relocking so the world thread holds no reference to the host while it
        // waits.
        host.reset();
        lock.lock();
    }
    lock.unlock();
    network_->release(this);
}

Extension::Clock::time_point Extension::discover(Common::IDeviceComponentHost& host, bool active,
                                                 const std::vector<std::shared_ptr<SimulatedAmplifier>>& amplifiers)
{
    const auto now = Clock::now();
    auto next = now + PassInterval;
    std::set<const SimulatedAmplifier*> present;
    for (const auto& amplifier : amplifiers) {
        // With "offline" selected nothing is present, so the loop below unbinds and invalidates
        // every announced device.
        if (active && amplifier->online()) present.insert(amplifier.get());
    }

    for (auto it = announced_.begin(); it != announced_.end();) {
        auto& announcement = it->second;
        auto instance = announcement.instance.lock();
        auto amplifier = announcement.amplifier.lock();
        if (!instance) {
            it = announced_.erase(it);  // the device layer let it go; found again below if present
            continue;
        }
        // Unbound when the amplifier is gone, absent from the network, or no longer the one the
        // instance is bound to.
        if (!amplifier || !present.count(amplifier.get()) || instance->amplifier() != amplifier) {
            instance->unbind();
            host.invalidateDevice(announcement.handle);
            it = announced_.erase(it);
            continue;
        }
        // Storing the revision reports each amplifier change once; a state mismatch is invalidated
        // on every pass until it clears.
        if (instance->currentState() != instance->getState() || amplifier->revision() != announcement.revision) {
            announcement.revision = amplifier->revision();
            host.invalidateDevice(announcement.handle);
        }
        ++it;
    }

    for (const auto& amplifier : amplifiers) {
        if (!present.count(amplifier.get()) || announced_.count(amplifier->descriptor())) continue;
        auto deferral = deferred_.find(amplifier->descriptor());
        // A deferral not yet due brings the next pass forward to its time.
        if (deferral != deferred_.end() && deferral->second.next > now) {
            next = std::min(next, deferral->second.next);
            continue;
        }
        try {
            announce(host, amplifier);
        } catch (const std::exception& e) {
            // Retried on every pass; told once (a device layer being shut down refuses them all).
            auto& failed = deferred_[amplifier->descriptor()];
            // failures++ yields the previous count, so only the first refusal is logged.
            if (failed.failures++ == 0) {
                KORVO_LOG(Error) << "Announcing " << amplifier->descriptor() << " failed: " << e.what();
            }
            failed.next = now + PassInterval;
        }
        // A deferral set by announce() pulls next in, for example to 100 ms from now instead of
        // 1000 ms.
        if (auto d = deferred_.find(amplifier->descriptor()); d != deferred_.end()) next = std::min(next, d->second.next);
    }
    // Deferrals of amplifiers no longer present are dropped, so their attempt and failure counts
    // start again from zero if they return.
    std::erase_if(deferred_, [&](const auto& entry) {
        return std::none_of(amplifiers.begin(), amplifiers.end(), [&](const auto& amplifier) {
            return present.count(amplifier.get()) && amplifier->descriptor() == entry.first;
        });
    });
    return next;
}

void Extension::announce(Common::IDeviceComponentHost& host, const std::shared_ptr<SimulatedAmplifier>& amplifier)
{
    std::shared_ptr<Common::IDeviceInstanceHandle> handle;
    std::shared_ptr<DeviceInstance> instance;
    {
        InstanceFactory::AnnouncementScope scope(amplifier);
        handle = host.announceDeviceInstance(amplifier->model().name, amplifier->descriptor());
        instance = scope.created();
    }
    if (!handle) throw Common::ExtensionException("The device layer returned no handle.");
    if (!instance) {
        // The device layer handed back an instance it had: while a project loads it reuses the
        // project's instance. Wait for a fresh one, so that the device's sync rules apply; in the
        // end show the amplifier on the old one.
        std::shared_ptr<DeviceInstance> existing;
        {
            auto locked = handle->lock();
            existing = std::dynamic_pointer_cast<DeviceInstance>(locked->getInstance());
        }
        if (!existing) throw Common::ExtensionException("The device layer returned a foreign instance.");
        auto& deferral = deferred_[amplifier->descriptor()];
        // Up to MaxDeferrals retries at RetryInterval, 50 × 100 ms or about 5 seconds, before the
        // old instance is bound to the amplifier.
        if (existing->amplifier() != amplifier && deferral.attempts < MaxDeferrals) {
            ++deferral.attempts;
            deferral.next = Clock::now() + RetryInterval;
            return;
        }
        if (existing->amplifier() != amplifier) existing->bindTo(amplifier);
        instance = existing;
    }
    deferred_.erase(amplifier->descriptor());
    // Recording the current revision means discover() reports only changes made after this
    // announcement.
    announced_[amplifier->descriptor()] = {amplifier, handle, instance, amplifier->revision()};
    KORVO_LOG(Debug) << "Announced " << amplifier->model().name << " " << amplifier->descriptor() << ".";
    host.invalidateDevice(handle);
}

}  // namespace VeskExtension
