// The backend with the simulated amplifiers: projects with managed devices stored and recalled, the
// device states that follow from what is present on the simulated network, failed recalls, the
// template project shipped with the service, and device reads while amplifiers come and go.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "BackendComposition.h"
#include "ComponentLoaders.h"
#include "Base64.h"
#include "DeviceLayerImpl.h"
#include "IBackendAPI.h"
#include "IDeviceComponent.h"
#include "IDeviceLayer.h"
#include "IProjectManager.h"
#include "KorvoBackend.h"
#include "KorvoIDGenerator.h"
#include "KorvoXMLProjectDataProvider.h"
#include "OperationMode.h"
#include "ByteText.h"
#include "ProjectStoreRecallException.h"
#include "TestHome.h"
#include "VeskExtension.h"

using namespace KorvoTest;
using namespace ProjectTest;
using Common::KorvoIDGenerator;
using DeviceLayer::DeviceManagerState;

namespace {

nlohmann::json amplifier(const std::string& serial, const std::string& model, nlohmann::json values = nullptr)
{
    nlohmann::json a = {{"serial", serial}, {"model", model}};
    if (!values.is_null()) a["values"] = std::move(values);
    return a;
}

std::vector<std::uint8_t> worldSettings(const nlohmann::json& amplifiers)
{
    return bytes(nlohmann::json{{"network", "127.0.0.1"},
                                {"simulation", {{"time_scale", 0.05}, {"drift", false}, {"amplifiers", amplifiers}}}}
                     .dump());
}

// A backend as the service builds it, with the loaders of the user interface's layer and of the device
// extension ("vesk").
class Backend {
public:
    Backend() : backend(Common::createServiceBackend()) { Common::registerComponentLoaders(*backend); }

    Common::IProjectManager& projects() { return *backend->getProjectManager(); }
    DeviceLayer::IDeviceManager& devices() { return backend->getDeviceLayer()->getDeviceManager(); }
    DeviceLayer::OperationMode mode()
    {
        return dynamic_cast<DeviceLayer::DeviceLayerImpl&>(*backend->getDeviceLayer()).getOperationMode();
    }

    // "vesk" loaded, given the world and the device layer, as at a start without template.
    void startExtension(const std::vector<std::uint8_t>& settings)
    {
        projects().getComponent("DeviceLayerImpl");
        auto vesk = projects().getComponent("vesk");
        auto* extension = dynamic_cast<Common::IDeviceComponent*>(vesk.get());
        ASSERT_NE(extension, nullptr);
        extension->restoreSettings(settings);
        extension->restoreDevices(backend->getDeviceComponentHost(), {});
    }

    bool stateIs(const std::string& descriptor, DeviceManagerState state)
    {
        try {
            return devices().getDeviceState(KorvoIDGenerator::generateDeviceId(descriptor)) == state;
        } catch (const std::exception&) {
            return false;
        }
    }

    void recall(const std::vector<std::uint8_t>& package)
    {
        Common::KorvoXMLProjectDataProvider provider(package);
        projects().recall(provider);
    }

    std::shared_ptr<Common::KorvoBackend> backend;
};

// Replaces the settings of the component `name` in a package.
std::string withComponentSettings(const std::string& package, const std::string& name, const std::vector<std::uint8_t>& settings)
{
    Common::KorvoXMLProjectDataProvider reader(bytes(package));
    const auto old = Common::Base64::encode(reader.getComponentSettings(name));
    const auto at = package.find("<Component name=\"" + name + "\"><Settings encoding=\"base64\">" + old + "<");
    EXPECT_NE(at, std::string::npos);
    const auto start = package.find('>', package.find("<Settings", at)) + 1;
    return package.substr(0, start) + Common::Base64::encode(settings) + package.substr(start + old.size());
}

class BackendWithAmplifiers : public ::testing::Test {
protected:
    void SetUp() override { VeskExtension::resetSimulatedNetwork(); }
    void TearDown() override { VeskExtension::resetSimulatedNetwork(); }

    // Three amplifiers found on the network, adopted into the project and in sync, then stored.
    std::string storedProjectOfThree()
    {
        Backend first;
        first.startExtension(worldSettings({amplifier("INT-1", "KA-X4 Pro"), amplifier("INT-2", "KA-M8"),
                                            amplifier("INT-3", "KA-204")}));
        for (const std::string serial : {"INT-1", "INT-2", "INT-3"}) {
            EXPECT_TRUE(eventually([&] { return first.stateIs(serial, DeviceManagerState::Unmanaged); })) << serial;
            first.devices().manageDevice(KorvoIDGenerator::generateDeviceId(serial));
            EXPECT_TRUE(eventually([&] { return first.stateIs(serial, DeviceManagerState::InSync); })) << serial;
        }
        first.projects().setName("Three");
        return text(first.projects().store());
    }
};

}  // namespace

TEST_F(BackendWithAmplifiers, AStoredProjectRecalledInAFreshBackendFollowsWhatIsPresent)
{
    const auto stored = storedProjectOfThree();
    VeskExtension::resetSimulatedNetwork();

    // On the network now: INT-1 is gone, INT-2 is as it was, INT-3 has another setting.
    const auto package = withComponentSettings(
        stored, "vesk",
        worldSettings({amplifier("INT-2", "KA-M8"), amplifier("INT-3", "KA-204", {{"Dev.Channels.0.Mute", true}})}));
    Backend fresh;
    fresh.recall(bytes(package));
    EXPECT_EQ(fresh.projects().getName(), "Three");
    EXPECT_EQ(fresh.projects().getLoadedComponentNames(), (std::vector<std::string>{"DeviceLayerImpl", "vesk"}));
    EXPECT_EQ(fresh.devices().getManagedDeviceIds().size(), 3u);
    EXPECT_TRUE(eventually([&] { return fresh.stateIs("INT-1", DeviceManagerState::Offline); }));
    EXPECT_TRUE(eventually([&] { return fresh.stateIs("INT-2", DeviceManagerState::InSync); }));
    EXPECT_TRUE(eventually([&] { return fresh.stateIs("INT-3", DeviceManagerState::OutOfSync); }));

    // The devices keep what the project stored for them: storing again gives their records back.
    Common::KorvoXMLProjectDataProvider before(bytes(stored)), after(fresh.projects().store());
    ASSERT_EQ(after.getDevices().size(), 3u);
    for (const auto& device : before.getDevices()) {
        SCOPED_TRACE(KorvoIDGenerator::toString(device.deviceId));
        auto storedRecord = nlohmann::json::parse(before.getDeviceSettings(device));
        auto recalledRecord = nlohmann::json::parse(after.getDeviceSettings(device));
        storedRecord.erase("firmware");  // reported by the amplifier when it is present
        recalledRecord.erase("firmware");
        EXPECT_EQ(recalledRecord["values"], storedRecord["values"]);
        EXPECT_EQ(recalledRecord["descriptor"], storedRecord["descriptor"]);
    }
}

TEST_F(BackendWithAmplifiers, AFailedRecallLeavesTheServiceUsable)
{
    const auto stored = storedProjectOfThree();
    Backend backend;
    backend.recall(bytes(stored));
    ASSERT_TRUE(eventually([&] { return backend.stateIs("INT-2", DeviceManagerState::InSync); }));

    // Fails after the device layer and the extension have been loaded again, before the devices.
    const auto broken = stored.substr(0, stored.find("</Components>")) + "<Component name=\"nope\"><Settings encoding=\"base64\"/></Component>" +
                        stored.substr(stored.find("</Components>"));
    try {
        backend.recall(bytes(broken));
        FAIL() << "no loader for nope";
    } catch (const Common::ProjectStoreRecallException& e) {
        EXPECT_EQ(e.cause(), 2);
        EXPECT_EQ(e.details(), "Unable to load component 'nope'.");
    }
    EXPECT_EQ(backend.mode(), DeviceLayer::OperationMode::Normal);
    EXPECT_EQ(backend.projects().getLoadedComponentNames(), (std::vector<std::string>{"DeviceLayerImpl", "vesk"}));
    EXPECT_NO_THROW(backend.projects().store());

    // The first recall's state is still the history, and it comes back in full.
    backend.projects().restoreFromHistory();
    for (const std::string serial : {"INT-1", "INT-2", "INT-3"}) {
        EXPECT_TRUE(eventually([&] { return backend.stateIs(serial, DeviceManagerState::InSync); })) << serial;
    }
    // ... and so does an ordinary recall.
    backend.recall(bytes(stored));
    EXPECT_EQ(backend.devices().getManagedDeviceIds().size(), 3u);
    EXPECT_TRUE(eventually([&] { return backend.stateIs("INT-3", DeviceManagerState::InSync); }));
}

TEST_F(BackendWithAmplifiers, TheShippedTemplateBringsTheDefaultFleetInSync)
{
    std::ifstream file(KORVO_SOURCE_DIR "/share/templates/default.korvo", std::ios::binary);
    ASSERT_TRUE(file.good());
    const std::vector<std::uint8_t> content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    Backend backend;
    backend.recall(content);
    auto names = backend.projects().getLoadedComponentNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DeviceLayerImpl", "TVAdaptationLayer", "vesk"}));
    const auto managed = backend.devices().getManagedDeviceIds();
    EXPECT_EQ(managed.size(), 5u);
    for (const auto& id : managed) {
        EXPECT_TRUE(eventually([&] { return backend.devices().getDeviceState(id) == DeviceManagerState::InSync; }))
            << KorvoIDGenerator::toString(id);
    }
    EXPECT_TRUE(backend.devices().getUnmanagedDeviceIds().empty());
}

TEST_F(BackendWithAmplifiers, DeviceReadsAnswerWhileAmplifiersComeAndGo)
{
    // Eight amplifiers, two of them adopted; the last six keep leaving the network and coming back,
    // so unadopted devices are forgotten and found again while clients read them.
    constexpr int fleet = 8;
    const auto world = [&](bool flappersOnline) {
        auto amplifiers = nlohmann::json::array();
        for (int i = 0; i < fleet; ++i) {
            auto a = amplifier("CHURN-" + std::to_string(i), "KA-D2");
            a["online"] = i < 2 || flappersOnline;
            amplifiers.push_back(a);
        }
        return text(worldSettings(amplifiers));
    };
    Backend backend;
    backend.startExtension(bytes(world(true)));
    auto& api = *backend.backend->getAPI();
    for (int i = 0; i < fleet; ++i) {
        const auto serial = "CHURN-" + std::to_string(i);
        ASSERT_TRUE(eventually([&] { return backend.stateIs(serial, DeviceManagerState::Unmanaged); })) << serial;
        if (i < 2) backend.devices().manageDevice(KorvoIDGenerator::generateDeviceId(serial));
    }

    std::atomic<bool> churning{true};
    std::thread churn([&] {
        for (int round = 1; round <= 80; ++round) {
            EXPECT_EQ(api.handlePut("/api/v1/components/vesk/settings", world(round % 2 == 0)).status, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        churning = false;
    });
    std::mutex mutex;
    std::vector<std::string> faults;  // what a read answered that it must not
    std::size_t shortestList = fleet;
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            const auto fault = [&](const std::string& what) {
                std::lock_guard guard(mutex);
                faults.push_back(what);
            };
            // The answer of a GET that may find the device (status 0) or not (4); anything else is a fault.
            const auto read = [&](const std::string& target, bool mayBeGone) -> std::optional<std::string> {
                try {
                    const auto answer = api.handleGet(target);
                    if (answer.status == 0) return answer.body;
                    if (!mayBeGone || answer.status != 4) fault(target + " answered " + std::to_string(answer.status));
                } catch (const std::exception& e) {
                    fault(target + " threw " + e.what());
                }
                return std::nullopt;
            };
            while (churning) {
                const auto list = read("/api/v1/devices", false);
                if (!list) continue;
                const auto devices = nlohmann::json::parse(*list);
                {
                    std::lock_guard guard(mutex);
                    shortestList = std::min(shortestList, devices.size());
                }
                for (const auto& device : devices) {
                    const std::string path = "/api/v1/devices/" + device.at("UUID").get<std::string>();
                    read(path, true);
                    read(path + "/instances", true);
                }
            }
        });
    }
    churn.join();
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(faults, std::vector<std::string>{});
    EXPECT_LT(shortestList, static_cast<std::size_t>(fleet)) << "no read saw a device gone";
}
