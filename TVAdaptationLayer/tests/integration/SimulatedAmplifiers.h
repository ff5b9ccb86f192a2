#pragma once

// The backend as the service composes it, with simulated amplifiers on the network: what the
// adaptation layer's building blocks meet in the running service.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BackendComposition.h"
#include "DeviceState.h"
#include "ExtensionComponentLoader.h"
#include "IDeviceComponent.h"
#include "IDeviceLayer.h"
#include "IProjectManager.h"
#include "KorvoBackend.h"
#include "KorvoIDGenerator.h"
#include "LogTestSupport.h"
#include "IBackendAPI.h"
#include "OCAModel.h"
#include "RoleToOcaObjectIDLookupCache.h"
#include "SimulationSettings.h"
#include "VeskExtension.h"

namespace TVALTest {

using LogTest::eventually;

// One amplifier as a frame meets it: its device, the active instance and the role lookup of it.
struct Amplifier {
    std::shared_ptr<Common::IDevice> device;
    std::shared_ptr<Common::IDeviceInstance> instance;
    Common::Identifier instanceId{};
    std::shared_ptr<Common::DeviceUtils::RoleToOcaObjectIDLookupCache> roles;

    // Bindings are used under the device's lock, as frames and channels use them.
    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(*device->getLock()); }
    Common::Identifier id() const { return device->getDeviceId(); }
    std::shared_ptr<OCAModel::IOcaRoot> object(const std::string& role) const { return roles->Find(role).lock(); }
};

class SimulatedAmplifiers : public ::testing::Test {
protected:
    void SetUp() override
    {
        VeskExtension::resetSimulatedNetwork();
        backend = Common::createServiceBackend();
        backend->getProjectManager()->registerComponentLoader(
            VeskExtension::ComponentName,
            std::make_shared<Common::ExtensionComponentLoader>([] { return VeskExtension::Instance(); },
                                                               [](std::shared_ptr<Common::IExtension>) {}));
    }

    void TearDown() override
    {
        backend.reset();
        VeskExtension::resetSimulatedNetwork();
    }

    static nlohmann::json amplifier(const std::string& serial, const std::string& model,
                                    nlohmann::json extra = nlohmann::json::object())
    {
        return SimulationSettings::amplifier(serial, model, std::move(extra));
    }

    // A list, never a single amplifier's object (braces around one JSON value would make it that).
    using Amplifiers = std::vector<nlohmann::json>;

    static std::vector<std::uint8_t> world(const Amplifiers& amplifiers)
    {
        const auto text = SimulationSettings::settings(amplifiers).dump();
        return {text.begin(), text.end()};
    }

    // Loads the extension with these amplifiers present and waits until every one is a device in sync.
    void start(const Amplifiers& amplifiers)
    {
        auto vesk = backend->getProjectManager()->getComponent(VeskExtension::ComponentName);
        auto* extension = dynamic_cast<Common::IDeviceComponent*>(vesk.get());
        ASSERT_NE(extension, nullptr);
        extension->restoreSettings(world(amplifiers));
        extension->restoreDevices(backend->getDeviceComponentHost(), {});
        for (const auto& entry : amplifiers) {
            const auto serial = entry["serial"].get<std::string>();
            ASSERT_TRUE(eventually([&] { return inSync(serial); })) << serial;
        }
    }

    // Changes the world while the extension runs.
    void change(const Amplifiers& amplifiers)
    {
        auto vesk = backend->getProjectManager()->getComponent(VeskExtension::ComponentName);
        dynamic_cast<Common::IDeviceComponent&>(*vesk).restoreSettings(world(amplifiers));
    }

    DeviceLayer::IDeviceManager& devices() { return backend->getDeviceLayer()->getDeviceManager(); }

    std::shared_ptr<Common::IDevice> device(const std::string& serial)
    {
        return devices().findDevice(Common::KorvoIDGenerator::generateDeviceId(serial)).lock();
    }

    bool inSync(const std::string& serial)
    {
        const auto d = device(serial);
        return d && d->getState() == DeviceLayer::DeviceState::InSync;
    }

    Amplifier amplifierOf(const std::string& serial)
    {
        Amplifier a;
        a.device = device(serial);
        EXPECT_TRUE(a.device) << serial;
        if (!a.device) return a;
        const auto lock = a.lock();
        const auto active = a.device->getActiveInstance();
        a.instance = active.instance;
        a.instanceId = active.instanceId;
        a.roles = Common::DeviceUtils::RoleToOcaObjectIDLookupCache::Create(*a.instance);
        return a;
    }

    // The native API's rendering of an object of the amplifier's active instance.
    nlohmann::json rendered(const Amplifier& a, OCAModel::OcaONo objectNumber)
    {
        const auto result = backend->getAPI()->handleGet("/api/v1/devices/" + Common::KorvoIDGenerator::toString(a.id()) +
                                                         "/objects/" + std::to_string(objectNumber));
        EXPECT_EQ(result.status, Common::RouteStatus::Ok) << objectNumber;
        return result.status == Common::RouteStatus::Ok ? nlohmann::json::parse(result.body) : nlohmann::json();
    }

    std::shared_ptr<Common::KorvoBackend> backend;
};

}  // namespace TVALTest
