/*
 * Scripted doubles for driving the project manager. FakeComponent and FakeLoader stand in for
 * system components, and FakeExtension, FakeAmpFactory and FakeAmpInstance stand in for a device
 * extension. restoreDevices keeps the host, registers the factory and passes each record to
 * announce. announce sets the factory's next descriptor before announcing, so the instance the
 * host creates carries that descriptor, and then it recalls the record into that instance.
 * Instance settings and the factory descriptor sit behind a mutex, and the shutdown fields are
 * atomic, so tests can read them while other threads use the objects.
 */
#pragma once

// Stand-ins for components, loaders and a device extension whose devices are scripted, so that the
// project manager can be driven through a real backend without the simulated amplifiers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExtensionException.h"
#include "IDeviceComponentHost.h"
#include "IDeviceInstance.h"
#include "IDeviceInstanceFactory.h"
#include "IExtension.h"
#include "ILockedDeviceInstance.h"
#include "ISystemComponent.h"
#include "ISystemComponentLoader.h"

namespace ProjectTest {

// bytes and text convert one char to one byte in each direction, so text(bytes(s)) gives back s,
// and stored records stay readable in assertions.
inline std::vector<std::uint8_t> bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}
inline std::string text(const std::vector<std::uint8_t>& data)
{
    return {data.begin(), data.end()};
}

// A component that remembers what it was given. `fail...` make the named call throw.
class FakeComponent final : public Common::ISystemComponent {
public:
    // settings starts empty, so storeSettings returns no bytes until restoreSettings has run.
    explicit FakeComponent(std::string name) : name(std::move(name)) {}

    std::string getName() override { return name; }
    std::vector<std::uint8_t> storeSettings() override
    {
        if (failStore) throw Common::ExtensionException("store refused");
        return settings;
    }
    void restoreSettings(const std::vector<std::uint8_t>& data) override
    {
        // The throw comes before the assignment, so a refused restore leaves both settings and
        // restores unchanged.
        if (failRestore) throw Common::ExtensionException("settings refused");
        settings = data;
        ++restores;
    }
    // The state depends only on the name. For example, name "amp" yields the bytes of "state of
    // amp", so tests can see whose state reached restoreState.
    std::vector<std::uint8_t> preserveState() override { return bytes("state of " + name); }
    void restoreState(const std::vector<std::uint8_t>& state) override { restoredStates.push_back(text(state)); }
    void onRecallCompleted() override
    {
        // recallsCompleted rises only when the call does not throw.
        if (failRecallCompleted) throw Common::ExtensionException("completion refused");
        ++recallsCompleted;
    }

    std::string name;
    std::vector<std::uint8_t> settings;
    int restores = 0;
    int recallsCompleted = 0;
    std::vector<std::string> restoredStates;
    bool failStore = false;
    bool failRestore = false;
    bool failRecallCompleted = false;
};

// Creates its component on the first load and keeps it until unload; `create` may be replaced.
template <typename Component>
class FakeLoader final : public Common::ISystemComponentLoader {
public:
    explicit FakeLoader(std::function<std::shared_ptr<Component>()> create) : create(std::move(create)) {}

    std::weak_ptr<Common::ISystemComponent> load() override
    {
        ++loads;
        // The component is created once and reused by later loads until unload. A replaced create
        // is used only for the next creation after an unload.
        if (!component) component = create();
        // The caller gets only a weak reference, and the loader's shared_ptr owns the component.
        return std::static_pointer_cast<Common::ISystemComponent>(component);
    }
    // The argument is ignored: the loader drops whatever component it holds.
    void unload(std::shared_ptr<Common::ISystemComponent>) override
    {
        ++unloads;
        component.reset();
    }

    std::function<std::shared_ptr<Component>()> create;
    std::shared_ptr<Component> component;
    int loads = 0;
    int unloads = 0;
};

// An instance whose stored bytes are "<descriptor>|<settings>", so that a stored record names its device.
class FakeAmpInstance : public Common::IDeviceInstance {
public:
    explicit FakeAmpInstance(std::string descriptor) : descriptor(std::move(descriptor)) {}

    std::weak_ptr<OCAModel::IOcaRoot> GetOcaObject(OCAModel::OcaObjectIdentification) override
    {
        // Every lookup throws ObjectNotFoundException, because this instance exposes no OCA
        // objects.
        throw ObjectNotFoundException();
    }
    std::string getDescriptor() override { return descriptor; }
    void update() override {}
    bool matches(IDeviceInstance*) override { return true; }
    void notifyUnmanaged(std::int32_t) override {}
    DeviceLayer::InstanceState getState() override { return DeviceLayer::InstanceState::Offline; }
    std::vector<std::uint8_t> store() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // For example, descriptor "amp1" with settings "gain=3" stores "amp1|gain=3".
        return bytes(descriptor + "|" + settings);
    }
    void recall(const std::vector<std::uint8_t>& data) override
    {
        const auto record = text(data);
        std::lock_guard<std::mutex> lock(mutex);
        // Everything after the first '|' is kept, so "amp1|a|b" gives "a|b". Without a '|', find
        // returns npos, and npos + 1 wraps to 0, so the whole record becomes the settings. The
        // record's descriptor part never changes the instance's own descriptor.
        settings = record.substr(record.find('|') + 1);
    }
    std::string getSettings()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return settings;
    }

private:
    std::mutex mutex;
    const std::string descriptor;
    std::string settings;
};

// Factory of FakeAmpInstances: the next instance gets the descriptor being announced.
class FakeAmpFactory : public DeviceLayer::IDeviceInstanceFactory {
public:
    std::shared_ptr<Common::IDeviceInstance> createInstance() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Each instance copies whatever descriptor setNextDescriptor stored last.
        return std::make_shared<FakeAmpInstance>(nextDescriptor);
    }
    std::string getTypeId() override { return "FakeAmp"; }

    void setNextDescriptor(const std::string& descriptor)
    {
        std::lock_guard<std::mutex> lock(mutex);
        nextDescriptor = descriptor;
    }

private:
    std::mutex mutex;
    std::string nextDescriptor;
};

// A device extension: restoreDevices announces one device per record and recalls the record into
// its instance. `events` records the calls in order, for tests of ordering across objects.
class FakeExtension : public Common::IExtension {
public:
    explicit FakeExtension(std::string name = "fakeext") : name(std::move(name)) {}

    std::string getName() override { return name; }
    std::vector<std::uint8_t> storeSettings() override { return settings; }
    void restoreSettings(const std::vector<std::uint8_t>& data) override { settings = data; }
    std::vector<std::uint8_t> preserveState() override { return {}; }
    void restoreState(const std::vector<std::uint8_t>&) override {}
    void onRecallCompleted() override {}
    void restoreDevices(std::weak_ptr<Common::IDeviceComponentHost> hostReference,
                        const std::vector<std::vector<std::uint8_t>>& records) override
    {
        // The host is stored before the failure check, so even a refused restore leaves a host
        // reference that shutdown later checks.
        host = hostReference;
        if (failRestoreDevices) throw Common::ExtensionException("devices refused");
        auto layer = host.lock();
        // The host is held only weakly, so it must still be alive while restoreDevices runs.
        if (!layer) throw std::runtime_error("no host");
        // Registering the factory before any announcement lets the host build instances of type
        // "FakeAmp".
        layer->registerFactory(factory);
        for (const auto& record : records) announce(text(record));
    }
    void shutdown() override
    {
        ++shutdowns;
        // Records whether the host was still alive when shutdown ran, so tests can check the
        // teardown order.
        hostAliveAtShutdown = !host.expired();
        // The hook runs after both counters are updated, so it sees them already set.
        if (onShutdown) onShutdown();
    }

    // Announces "<descriptor>|<settings>" and recalls it into the returned instance.
    void announce(const std::string& record)
    {
        // This needs a live host stored earlier by restoreDevices.
        auto layer = host.lock();
        // The descriptor is the text before the first '|', or the whole record if there is none.
        const auto descriptor = record.substr(0, record.find('|'));
        // This must come before announceDeviceInstance, because the host's createInstance call
        // reads nextDescriptor.
        factory->setNextDescriptor(descriptor);
        auto handle = layer->announceDeviceInstance(factory->getTypeId(), descriptor);
        // The full record is passed to recall, and FakeAmpInstance::recall keeps only the part
        // after the '|'.
        handle->lock()->getInstance()->recall(bytes(record));
        // Keeping the handles lets tests reach the announced instances later.
        handles.push_back(handle);
    }

    std::string name;
    std::vector<std::uint8_t> settings;
    std::shared_ptr<FakeAmpFactory> factory = std::make_shared<FakeAmpFactory>();
    std::weak_ptr<Common::IDeviceComponentHost> host;
    std::vector<std::shared_ptr<Common::IDeviceInstanceHandle>> handles;
    bool failRestoreDevices = false;
    std::atomic<int> shutdowns{0};
    std::atomic<bool> hostAliveAtShutdown{false};
    std::function<void()> onShutdown;
};

}  // namespace ProjectTest
