#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeDeviceComponentHost.h"
#include "OCAModel.h"
#include "SimulationSettings.h"
#include "VeskExtension.h"

namespace VeskTest {

inline std::vector<std::uint8_t> bytesOf(const nlohmann::json& document)
{
    const auto text = document.dump();
    return {text.begin(), text.end()};
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

inline nlohmann::json jsonOf(const std::vector<std::uint8_t>& bytes) { return nlohmann::json::parse(bytes); }

// Depth-first walk below the root block: role → object.
inline void collect(OCAModel::IOcaDevice& device, OCAModel::IOcaBlock& block,
                    std::vector<std::pair<std::string, std::shared_ptr<OCAModel::IOcaRoot>>>& out)
{
    std::vector<OCAModel::OcaObjectIdentification> members;
    EXPECT_EQ(block.GetMembers(members), 0);
    for (const auto& member : members) {
        auto object = device.GetOcaObject(member).lock();
        ASSERT_TRUE(object);
        std::string role;
        EXPECT_EQ(object->GetRole(role), 0);
        out.emplace_back(role, object);
        if (auto inner = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(object)) collect(device, *inner, out);
    }
}

inline std::vector<std::pair<std::string, std::shared_ptr<OCAModel::IOcaRoot>>> walk(OCAModel::IOcaDevice& device)
{
    std::vector<std::pair<std::string, std::shared_ptr<OCAModel::IOcaRoot>>> out;
    auto root = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(device.GetOcaObject(OCAModel::rootBlockIdentification()).lock());
    EXPECT_TRUE(root);
    if (root) collect(device, *root, out);
    return out;
}

template <class Interface = OCAModel::IOcaRoot>
std::shared_ptr<Interface> find(OCAModel::IOcaDevice& device, const std::string& role)
{
    for (auto& [r, object] : walk(device)) {
        if (r == role) return std::dynamic_pointer_cast<Interface>(object);
    }
    return nullptr;
}

template <class Interface>
std::shared_ptr<Interface> manager(OCAModel::IOcaDevice& device, OCAModel::OcaONo ono)
{
    return std::dynamic_pointer_cast<Interface>(device.GetOcaObject(OCAModel::OcaObjectIdentification(ono, {}, 0)).lock());
}

// An event handler that keeps what it receives.
class RecordingHandler : public OCAModel::IOcaEventHandler {
public:
    struct Received {
        OCAModel::OcaONo emitter;
        OCAModel::OcaPropertyID property;
        OCAModel::OcaValueHolder value;
        std::thread::id thread;
    };

    RecordingHandler() : IOcaEventHandler({1, 2, 8}, 1) {}

    OCAModel::OcaONo GetObjectNumber() override { return 0; }
    OCAModel::OcaStatus GetLockable(bool&) override { return 8; }
    OCAModel::OcaStatus Lock() override { return 8; }
    OCAModel::OcaStatus Unlock() override { return 8; }
    OCAModel::OcaStatus GetRole(std::string& role) override
    {
        role = "Test.Recorder";
        return 0;
    }
    OCAModel::OcaStatus GetLabel(std::string&) override { return 8; }
    OCAModel::OcaStatus SetLabel(std::string) override { return 8; }
    OCAModel::OcaStatus GetOwner(OCAModel::OcaONo&) override { return 8; }

    void OnEvent(OCAModel::OcaBlob, std::weak_ptr<OCAModel::OcaEventData> eventData) override
    {
        auto data = std::dynamic_pointer_cast<OCAModel::OcaPropertyChangedEventData>(eventData.lock());
        if (!data) return;
        {
            std::lock_guard lock(mutex_);
            received_.push_back({data->EmitterONo, data->PropertyID, data->PropertyValue, std::this_thread::get_id()});
        }
        changed_.notify_all();
    }

    std::vector<Received> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
};

inline OCAModel::OcaStatus subscribe(OCAModel::IOcaDevice& device, OCAModel::OcaONo emitter,
                                     const std::shared_ptr<RecordingHandler>& handler)
{
    auto subscriptions = manager<OCAModel::IOcaSubscriptionManager>(device, OCAModel::SubscriptionManagerONo);
    EXPECT_TRUE(subscriptions);
    return subscriptions->AddSubscription({emitter, OCAModel::propertyChangedEventID()}, handler, {});
}

using SimulationSettings::amplifier;
using SimulationSettings::settings;

// Every test starts with a fresh simulated network and a fast clock.
class ExtensionFixture : public ::testing::Test {
protected:
    void SetUp() override { VeskExtension::resetSimulatedNetwork(); }
    void TearDown() override
    {
        if (extension) extension->shutdown();
        extension.reset();
        VeskExtension::resetSimulatedNetwork();
    }

    // A new extension with these settings, started on the fake host with the given device records.
    void start(const nlohmann::json& initial, const std::vector<std::vector<std::uint8_t>>& records = {})
    {
        extension = VeskExtension::Instance();
        extension->restoreSettings(bytesOf(initial));
        extension->restoreDevices(host, records);
    }

    bool waitForAnnouncements(std::size_t count)
    {
        return host->waitFor([&] { return host->announcements().size() >= count; });
    }

    bool waitForState(const std::string& descriptor, DeviceLayer::InstanceState state)
    {
        return host->waitFor([&] {
            auto instance = host->instance(descriptor);
            return instance && instance->getState() == state;
        });
    }

    std::shared_ptr<FakeDeviceComponentHost> host = std::make_shared<FakeDeviceComponentHost>();
    std::shared_ptr<Common::IExtension> extension;
};

}  // namespace VeskTest
