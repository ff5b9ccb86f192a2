// The extension against the simulator's OCP.1 front on 127.0.0.1 and a recording device layer: which
// endpoints it links, how their devices are announced, and what the network selection and the
// endpoint list do to them.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ExtensionException.h"
#include "FakeDeviceComponentHost.h"
#include "Ocp1DeviceInstance.h"
#include "Ocp1Extension.h"
#include "SimFront.h"
#include "SimulationSettings.h"
#include "VeskExtension.h"

namespace {

using namespace std::chrono_literals;
using DeviceLayer::InstanceState;

// How long reaches() keeps polling for a state before the assertion fails; the host's own waitFor
// in SetUp uses its default wait instead.
constexpr auto kPatience = 10s;
// Serials of the two simulated amplifiers; the host announces each device under its serial, so the
// tests also use these strings as descriptors to look instances up.
constexpr const char* kP8 = "P8-0001";
constexpr const char* kLite = "LITE-0002";

// Serialises the JSON to its dump() text and returns that text as raw bytes, the form the
// simulator front's start() takes its settings in.
std::vector<std::uint8_t> bytesOf(const nlohmann::json& document)
{
    const auto text = document.dump();
    return {text.begin(), text.end()};
}

class Ocp1ExtensionTest : public ::testing::Test {
protected:
    // The simulated amplifiers belong to the process: each test starts from a fresh world and leaves one.
    void SetUp() override
    {
        VeskExtension::resetSimulatedNetwork();
        // Two amplifiers, each with a serial and a model; the models come back as the
        // announcements' typeIds in the tests below.
        front = Ocp1SimFront::SimFront::start(bytesOf(SimulationSettings::settings(
            {SimulationSettings::amplifier(kP8, "KA-P8"), SimulationSettings::amplifier(kLite, "KA-X4 Lite")})));
        // settingsFor() dereferences portOf() for each serial, so no test may start before the
        // front lists both endpoints.
        ASSERT_TRUE(host->waitFor([&] { return front->endpoints().size() == 2; }));
    }
    void TearDown() override
    {
        // The extension is shut down before the front it talks to is stopped; each step is skipped
        // when that object was never made, as when SetUp failed early or a test never called
        // start().
        if (extension) extension->shutdown();
        if (front) front->stop();
        front.reset();
        VeskExtension::resetSimulatedNetwork();
    }

    // Lists each serial's endpoint as loopback plus the port the front gave it. Every serial must
    // be one the front knows, since portOf() is dereferenced unchecked. network defaults to the
    // loopback address; the tests pass "offline" to unbind every device.
    Ocp1Device::Settings settingsFor(const std::vector<std::string>& serials, std::string network = "127.0.0.1")
    {
        Ocp1Device::Settings settings;
        settings.network = std::move(network);
        settings.heartbeat = 500ms;
        for (const auto& serial : serials) settings.devices.push_back({"127.0.0.1", *front->portOf(serial)});
        return settings;
    }

    // Settings are applied before the records are restored, so the restored devices see the
    // endpoint list from the start.
    void start(Ocp1Device::Settings settings, const std::vector<std::vector<std::uint8_t>>& records = {})
    {
        extension = Ocp1Device::Extension::create();
        extension->applySettings(std::move(settings));
        extension->restoreDevices(host, records);
    }

    // Null when the host has no instance under that descriptor or when its instance is not an
    // OCP.1 DeviceInstance.
    std::shared_ptr<Ocp1Device::DeviceInstance> instance(const std::string& descriptor)
    {
        return std::dynamic_pointer_cast<Ocp1Device::DeviceInstance>(host->instance(descriptor));
    }

    // Polls until an instance exists under the descriptor and is in the given state, for at most
    // kPatience.
    bool reaches(const std::string& descriptor, InstanceState state)
    {
        return host->waitFor(
            [&] {
                auto i = instance(descriptor);
                return i && i->getState() == state;
            },
            kPatience);
    }

    std::unique_ptr<Ocp1SimFront::SimFront> front;
    std::shared_ptr<FakeDeviceComponentHost> host = std::make_shared<FakeDeviceComponentHost>();
    std::shared_ptr<Ocp1Device::Extension> extension;
};

TEST_F(Ocp1ExtensionTest, ListedDevicesAreAnnouncedOnlineUnderTheirSerialsAndModels)
{
    start(settingsFor({kP8, kLite}));
    ASSERT_TRUE(reaches(kP8, InstanceState::Online));
    ASSERT_TRUE(reaches(kLite, InstanceState::Online));
    for (const auto& announcement : host->announcements()) {
        SCOPED_TRACE(announcement.descriptor);
        // Each device's typeId must be the model its serial was simulated with.
        EXPECT_EQ(announcement.typeId, announcement.descriptor == kP8 ? "KA-P8" : "KA-X4 Lite");
        EXPECT_TRUE(instance(announcement.descriptor)->link());
    }
}

TEST_F(Ocp1ExtensionTest, OfflineUnbindsEveryDeviceAndTheNetworkBringsThemBack)
{
    start(settingsFor({kP8, kLite}));
    ASSERT_TRUE(reaches(kP8, InstanceState::Online));
    ASSERT_TRUE(reaches(kLite, InstanceState::Online));
    const auto p8 = instance(kP8);

    // The endpoint list stays the same; only the network changes, so any state change comes from
    // the network selection alone.
    extension->applySettings(settingsFor({kP8, kLite}, "offline"));
    ASSERT_TRUE(reaches(kP8, InstanceState::Offline));
    ASSERT_TRUE(reaches(kLite, InstanceState::Offline));
    EXPECT_FALSE(p8->link());
    EXPECT_EQ(extension->settings().network, "offline");

    // Back on the network: the device takes up the instance it had.
    extension->applySettings(settingsFor({kP8, kLite}));
    ASSERT_TRUE(reaches(kP8, InstanceState::Online));
    ASSERT_TRUE(reaches(kLite, InstanceState::Online));
    // The very same shared_ptr, not just an equal device: the instance survives the offline
    // period.
    EXPECT_EQ(instance(kP8), p8);
    EXPECT_TRUE(p8->link());
}

TEST_F(Ocp1ExtensionTest, ADeviceLeftOffTheListGoesOfflineAndTheOthersStay)
{
    start(settingsFor({kP8, kLite}));
    ASSERT_TRUE(reaches(kP8, InstanceState::Online));
    ASSERT_TRUE(reaches(kLite, InstanceState::Online));

    extension->applySettings(settingsFor({kLite}));
    ASSERT_TRUE(reaches(kP8, InstanceState::Offline));
    EXPECT_EQ(instance(kLite)->getState(), InstanceState::Online);
    EXPECT_TRUE(instance(kLite)->link());
}

TEST_F(Ocp1ExtensionTest, ARecordedDeviceWaitsUnboundUntilItsAmplifierIsListed)
{
    // A project planned on the simulated amplifier: its record names the serial and the model.
    start(settingsFor({}), {front->instance(kP8)->store()});
    // With no endpoint listed, the device comes from its record alone: it is announced once with
    // the recorded model and stays Offline as a placeholder.
    ASSERT_TRUE(reaches(kP8, InstanceState::Offline));
    ASSERT_EQ(host->announcements().size(), 1u);
    EXPECT_EQ(host->announcements()[0].typeId, "KA-P8");
    EXPECT_EQ(instance(kP8)->kind(), Ocp1Device::DeviceInstance::Kind::Placeholder);

    // Listed, the amplifier is found; the device layer keeps handing back the project's instance,
    // which the device then takes over.
    extension->applySettings(settingsFor({kP8}));
    ASSERT_TRUE(reaches(kP8, InstanceState::Online));
    EXPECT_TRUE(instance(kP8)->link());
}

TEST_F(Ocp1ExtensionTest, RecordsOfNoKnownFormatAreSkippedAndTold)
{
    extension = Ocp1Device::Extension::create();
    extension->applySettings(settingsFor({}));
    const std::string garbage = "not a record";
    // One record that no format reads and one valid record: the call throws, yet the next lines
    // check that the valid one was still restored and announced.
    EXPECT_THROW(extension->restoreDevices(host, {{garbage.begin(), garbage.end()}, front->instance(kLite)->store()}),
                 Common::ExtensionException);
    ASSERT_TRUE(reaches(kLite, InstanceState::Offline)) << "the readable record is restored";
    EXPECT_EQ(host->announcements().size(), 1u);
}

}  // namespace
