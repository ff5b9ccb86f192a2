#pragma once

// A device extension whose devices are scripted, so that the project manager can be driven
// through a real backend without the simulated amplifiers.

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteText.h"
#include "ExtensionException.h"
#include "FakeDeviceInstance.h"
#include "IDeviceComponentHost.h"
#include "IExtension.h"
#include "ILockedDeviceInstance.h"

namespace KorvoTest {

// restoreDevices announces one device per record and recalls the record into its instance.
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
        host = hostReference;
        if (failRestoreDevices) throw Common::ExtensionException("devices refused");
        auto layer = host.lock();
        if (!layer) throw std::runtime_error("no host");
        layer->registerFactory(factory);
        for (const auto& record : records) announce(text(record));
    }
    void shutdown() override
    {
        ++shutdowns;
        hostAliveAtShutdown = !host.expired();
        if (onShutdown) onShutdown();
    }

    // Announces "<descriptor>|<settings>" and recalls it into the returned instance.
    void announce(const std::string& record)
    {
        auto layer = host.lock();
        const auto descriptor = record.substr(0, record.find('|'));
        factory->setNextDescriptor(descriptor);
        auto handle = layer->announceDeviceInstance(factory->getTypeId(), descriptor);
        handle->lock()->getInstance()->recall(bytes(record));
        handles.push_back(handle);
    }

    std::string name;
    std::vector<std::uint8_t> settings;
    std::shared_ptr<FakeFactory> factory = makeFactory();
    std::weak_ptr<Common::IDeviceComponentHost> host;
    std::vector<std::shared_ptr<Common::IDeviceInstanceHandle>> handles;
    bool failRestoreDevices = false;
    std::atomic<int> shutdowns{0};
    std::atomic<bool> hostAliveAtShutdown{false};
    std::function<void()> onShutdown;

private:
    // Offline instances of "FakeAmp" that accept any other instance of their device, with records
    // that name their device.
    static std::shared_ptr<FakeFactory> makeFactory()
    {
        auto factory = std::make_shared<FakeFactory>("FakeAmp", DeviceLayer::InstanceState::Offline);
        factory->onCreate = [](FakeInstance& instance) {
            instance.matchesOthers = true;
            instance.storesDescriptor = true;
        };
        return factory;
    }
};

}  // namespace KorvoTest
