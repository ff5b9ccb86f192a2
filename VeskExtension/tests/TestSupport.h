/*
 * Shared helpers for the Vesk extension tests: JSON and byte conversions, a depth-first walk of a
 * device's OCA tree keyed by role, lookup of managers by object number, a property-change
 * subscription, and a fixture that drives the extension against a fake host. ExtensionFixture
 * resets the simulated network before and after each test. Its start creates the extension,
 * restores settings and then device records on the fake host. The wait helpers poll host state
 * through host->waitFor, because discovery and state changes happen on the extension's own
 * schedule. find and walk rebuild the whole role list on every call, so each lookup walks the full
 * tree.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeDeviceComponentHost.h"
#include "FakeOcaObjects.h"
#include "OCAModel.h"
#include "SimulationSettings.h"
#include "VeskExtension.h"

namespace VeskTest {

using KorvoTest::FakeEventHandler;

inline std::vector<std::uint8_t> bytesOf(const nlohmann::json& document)
{
    const auto text = document.dump();
    // The dump is compact and no terminating zero is added, so the bytes are exactly the JSON
    // text.
    return {text.begin(), text.end()};
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Bytes that are not JSON make nlohmann::json::parse throw.
inline nlohmann::json jsonOf(const std::vector<std::uint8_t>& bytes) { return nlohmann::json::parse(bytes); }

// Depth-first walk below the root block: role → object.
inline void collect(OCAModel::IOcaDevice& device, OCAModel::IOcaBlock& block,
                    std::vector<std::pair<std::string, std::shared_ptr<OCAModel::IOcaRoot>>>& out)
{
    std::vector<OCAModel::OcaObjectIdentification> members;
    EXPECT_EQ(block.GetMembers(members), 0);
    // Each member is added before its own members are walked, so a block always comes before its
    // contents. ASSERT_TRUE on a missing object ends only this call of collect.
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
    // The root block is not added to the output. Only objects below it get a role entry.
    auto root = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(device.GetOcaObject(OCAModel::rootBlockIdentification()).lock());
    EXPECT_TRUE(root);
    if (root) collect(device, *root, out);
    return out;
}

template <class Interface = OCAModel::IOcaRoot>
std::shared_ptr<Interface> find(OCAModel::IOcaDevice& device, const std::string& role)
{
    for (auto& [r, object] : walk(device)) {
        // The first object with the role wins. The cast gives null when the object has another
        // interface, so null means either "missing" or "wrong type".
        if (r == role) return std::dynamic_pointer_cast<Interface>(object);
    }
    return nullptr;
}

template <class Interface>
std::shared_ptr<Interface> manager(OCAModel::IOcaDevice& device, OCAModel::OcaONo ono)
{
    // The identification carries only the object number, with an empty class and version 0. The
    // tree test shows that lookup by number works whatever class is asked for.
    return std::dynamic_pointer_cast<Interface>(device.GetOcaObject(OCAModel::OcaObjectIdentification(ono, {}, 0)).lock());
}

inline OCAModel::OcaStatus subscribe(OCAModel::IOcaDevice& device, OCAModel::OcaONo emitter,
                                     const std::shared_ptr<FakeEventHandler>& handler)
{
    auto subscriptions = manager<OCAModel::IOcaSubscriptionManager>(device, OCAModel::SubscriptionManagerONo);
    EXPECT_TRUE(subscriptions);
    // Subscribes the handler to the emitter's property-changed event through the subscription
    // manager.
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
        // The extension is shut down before the simulated network is reset, so no instance is
        // still running against the old network.
        if (extension) extension->shutdown();
        extension.reset();
        VeskExtension::resetSimulatedNetwork();
    }

    // A new extension with these settings, started on the fake host with the given device records.
    void start(const nlohmann::json& initial, const std::vector<std::vector<std::uint8_t>>& records = {})
    {
        // Settings are restored before device records, so the simulated world exists when the
        // records are taken.
        extension = VeskExtension::Instance();
        extension->restoreSettings(bytesOf(initial));
        extension->restoreDevices(host, records);
    }

    bool waitForAnnouncements(std::size_t count)
    {
        // The count is a minimum, so announcements beyond it do not fail the wait.
        return host->waitFor([&] { return host->announcements().size() >= count; });
    }

    bool waitForState(const std::string& descriptor, DeviceLayer::InstanceState state)
    {
        return host->waitFor([&] {
            // The instance may not exist yet while discovery runs, so absence only means "not
            // yet".
            auto instance = host->instance(descriptor);
            return instance && instance->getState() == state;
        });
    }

    // Each fixture gets its own host, and a test may replace it between two starts.
    std::shared_ptr<FakeDeviceComponentHost> host = std::make_shared<FakeDeviceComponentHost>();
    std::shared_ptr<Common::IExtension> extension;
};

}  // namespace VeskTest
