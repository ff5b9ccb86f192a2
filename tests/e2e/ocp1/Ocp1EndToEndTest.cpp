// The service with its "vesk" component on the OCP.1 driver, reaching simulated amplifiers through
// the simulator's OCP.1 front (in this process): the native API and the user interface's API must
// show them exactly as the service shows simulated amplifiers in process.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "E2EClient.h"
#include "E2EEventStream.h"
#include "E2EService.h"
#include "IOcaGain.h"
#include "JSONTextRenderer.h"
#include "LogTestSupport.h"
#include "RecursiveObjectNumberSerializer.h"
#include "SimFront.h"
#include "SimulationSettings.h"

namespace {

using namespace e2e;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kPatience = 15s;
// Heartbeats of the links: an amplifier that stops answering is offline within three.
constexpr double kHeartbeatSeconds = 0.5;

using LogTest::eventually;

std::vector<std::uint8_t> bytesOf(const json& document)
{
    const auto text = document.dump();
    return {text.begin(), text.end()};
}

// The simulator's default fleet without drift; `delayLine` and `frontFill` add to those amplifiers' entries.
json fleet(json delayLine = json::object(), json frontFill = json::object())
{
    delayLine["name"] = "Delay line";
    frontFill["name"] = "Front fill";
    return SimulationSettings::settings({
        SimulationSettings::amplifier("VSK-1001", "KA-X4 Pro", {{"name", "Main left"}}),
        SimulationSettings::amplifier("VSK-1002", "KA-X4 Pro", {{"name", "Main right"}}),
        SimulationSettings::amplifier("VSK-2001", "KA-M8", delayLine),
        SimulationSettings::amplifier("VSK-3001", "KA-204", {{"name", "Monitors"}}),
        SimulationSettings::amplifier("VSK-4001", "KA-X4 Lite", frontFill),
    });
}

// Firmware component names do not travel over OCP.1 (a version names its component by number).
json withoutFirmwareNames(json object)
{
    if (object.value("ObjectNumber", 0) == 3 && object.contains("Versions")) {
        for (auto& version : object["Versions"]) version.erase("Component");
    }
    return object;
}

// The same for a list of objects.
json withoutFirmwareNamesIn(json objects)
{
    for (auto& object : objects) object = withoutFirmwareNames(object);
    return objects;
}

// The "vesk" component on the OCP.1 driver, with these endpoints.
std::string ocp1Settings(const std::vector<std::uint16_t>& ports)
{
    json devices = json::array();
    for (auto port : ports) devices.push_back("127.0.0.1:" + std::to_string(port));
    return json{{"network", "127.0.0.1"},
                {"driver", "ocp1"},
                {"ocp1", {{"devices", devices}, {"heartbeat_s", kHeartbeatSeconds}}}}
        .dump();
}

class Ocp1EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        front = Ocp1SimFront::SimFront::start(bytesOf(fleet()));
        ASSERT_TRUE(eventually([&] { return front->endpoints().size() == 5; })) << "the front serves the fleet";
        std::vector<std::uint16_t> ports;
        for (const auto& endpoint : front->endpoints()) ports.push_back(endpoint.port);
        service = std::make_unique<ServiceProcess>(
            std::vector<std::string>{"-x", templateWithVeskSettings(folder.path(), ocp1Settings(ports))});
        ASSERT_TRUE(eventually([&] { return onlineSerials().size() == 5; })) << service->stderrText();
    }

    void TearDown() override
    {
        if (service) EXPECT_EQ(service->stop(), 0) << service->stderrText();
        if (front) front->stop();
    }

    unsigned short port() const { return service->port(); }
    json getJson(const std::string& target)
    {
        const auto r = request(port(), "GET", target);
        EXPECT_EQ(r.status, 200) << target << ": " << r.body;
        return r.status == 200 ? json::parse(r.body) : json();
    }

    // Serial number → device identifier, for the devices the service shows online.
    std::map<std::string, std::string> onlineSerials()
    {
        std::map<std::string, std::string> serials;
        const auto r = request(port(), "GET", "/api/v1/devices");
        if (r.status != 200) return serials;
        for (const auto& device : json::parse(r.body)) {
            if (device.value("State", "") == "notready" || device.value("State", "") == "offline") continue;
            const auto id = device.at("UUID").get<std::string>();
            const auto manager = request(port(), "GET", "/api/v1/devices/" + id + "/objects/1");
            if (manager.status != 200) continue;
            serials[json::parse(manager.body).value("SerialNumber", "")] = id;
        }
        return serials;
    }

    // The simulated world changes: the front's extension takes new settings, as the service's would.
    void simulate(const json& settings) { front->extension().restoreSettings(bytesOf(settings)); }

    // Adopts every amplifier found (managed devices, one frame each), with the stream's report.
    void adoptAll(EventStream& ui)
    {
        ASSERT_EQ(request(port(), "POST", "/tval/api/job/start", {}, R"({"id":1,"method":"refresh"})").status, 200);
        ASSERT_TRUE(ui.waitFor([](const Event& e) { return e.data.find("\"requests\"") != std::string::npos; }, kPatience));
        ASSERT_TRUE(eventually([&] { return getJson("/tval/frames").size() == 5; }));
    }

    json frameOf(const std::string& serial)
    {
        for (const auto& frame : getJson("/tval/frames")) {
            if (frame.value("device_id", "") == serial) return frame;
        }
        ADD_FAILURE() << "no frame for " << serial;
        return json::object();
    }

    // A user interface update of `type`/`id` whose document has these members.
    static bool isUpdate(const Event& event, const std::string& type, const std::string& id, const json& members)
    {
        const std::string prefix = "application/json";
        if (event.data.rfind(prefix, 0) != 0) return false;
        for (const auto& entry : json::parse(event.data.substr(prefix.size())).value("events", json::array())) {
            if (entry["path"] != json{{"type", type}, {"id", id}}) continue;
            bool all = true;
            for (const auto& [key, value] : members.items()) all = all && entry["obj"].value(key, json()) == value;
            if (all) return true;
        }
        return false;
    }

    std::string stateOf(const std::string& id) { return getJson("/api/v1/devices/" + id).value("State", ""); }

    // The simulator's own rendering of the amplifier's object list, as the native API writes it.
    json simulatorObjects(const std::string& serial)
    {
        auto instance = front->instance(serial);
        Serialization::JSONTextRenderer list;
        list.beginArray();
        for (const auto& identification : Serialization::collectObjectIdentifications(*instance)) {
            if (auto object = instance->GetOcaObject(identification).lock()) list.render(*object);
        }
        list.endArray();
        return json::parse(list.takeText());
    }

    // The object of the amplifier at this role path, from the service's list.
    static json objectAt(const json& objects, const std::string& role)
    {
        for (const auto& object : objects) {
            if (object.value("Role", "") == role) return object;
        }
        return json();
    }

    TempHome folder;
    std::unique_ptr<Ocp1SimFront::SimFront> front;
    std::unique_ptr<ServiceProcess> service;
};

TEST_F(Ocp1EndToEnd, EveryAmplifiersObjectsEqualTheSimulatorsOwnRendering)
{
    const auto serials = onlineSerials();
    ASSERT_EQ(serials.size(), 5u);
    for (const auto& [serial, id] : serials) {
        SCOPED_TRACE(serial);
        const auto viaOcp1 = getJson("/api/v1/devices/" + id + "/objects");
        const auto simulated = simulatorObjects(serial);
        ASSERT_EQ(viaOcp1.size(), simulated.size());
        for (std::size_t i = 0; i < simulated.size(); ++i) {
            EXPECT_EQ(withoutFirmwareNames(viaOcp1[i]), withoutFirmwareNames(simulated[i]));
        }
    }
}

TEST_F(Ocp1EndToEnd, ChangesOnTheAmplifierReachBothStreamsAndWritesLand)
{
    EventStream ui(port(), "/tval/sse");
    adoptAll(ui);
    const auto device = onlineSerials().at("VSK-2001");
    const auto mute = objectAt(getJson("/api/v1/devices/" + device + "/objects"), "Dev.Channels.0.Mute");
    ASSERT_TRUE(mute.is_object());
    const int muteNumber = mute["ObjectNumber"];
    const std::string object = "/api/v1/devices/" + device + "/objects/" + std::to_string(muteNumber);
    EventStream native(port());
    ASSERT_EQ(subscription(port(), "POST", object + "/subscriptions", native.connectionId(),
                           R"({"DefLevel":1,"EventIndex":1})").status, 200);
    const auto channels = getJson("/tval/frames/" + frameOf("VSK-2001")["id"].get<std::string>() + "/channels");
    ASSERT_FALSE(channels.empty());
    const std::string channel = channels[0]["id"];

    // Muted on the amplifier: the native stream and the user interface's stream both hear of it.
    simulate(fleet({{"values", {{"Dev.Channels.0.Mute", true}}}}));
    const auto event = native.waitFor([](const Event& e) { return e.name == "Device.Event"; }, kPatience);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->json().at("ObjectNumber"), muteNumber);
    EXPECT_EQ(event->json().at("Data").at("PropertyValue"), true);
    EXPECT_TRUE(ui.waitFor([&](const Event& e) { return isUpdate(e, "channels", channel, {{"mute", true}}); }, kPatience));
    EXPECT_EQ(getJson(object).at("Setting"), true);

    // Unmuted through the user interface: the amplifier has it, and the native stream hears it back.
    const auto written = request(port(), "PUT", "/tval/channels/" + channel, {}, R"({"mute":false})");
    ASSERT_EQ(written.status, 200) << written.body;
    EXPECT_EQ(objectAt(simulatorObjects("VSK-2001"), "Dev.Channels.0.Mute").at("Setting"), false);
    const auto echoed = native.waitFor(
        [](const Event& e) { return e.name == "Device.Event" && e.json().at("Data").at("PropertyValue") == false; },
        kPatience);
    EXPECT_TRUE(echoed);

    // A value the amplifier refuses: the user interface hears the refusal, and nothing changes.
    const auto before = objectAt(simulatorObjects("VSK-2001"), "Dev.Channels.0.Attenuation");
    const auto refused = request(port(), "PUT", "/tval/channels/" + channel, {}, R"({"attenuation":10})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "PUT '/tval/channels/" + channel + "': Gain value can not be set(attenuation). ");
    EXPECT_EQ(objectAt(simulatorObjects("VSK-2001"), "Dev.Channels.0.Attenuation"), before);
}

TEST_F(Ocp1EndToEnd, AnAmplifierThatStopsAnsweringGoesOfflineAndComesBackInStep)
{
    EventStream ui(port(), "/tval/sse");
    adoptAll(ui);
    const auto device = onlineSerials().at("VSK-4001");
    EXPECT_EQ(stateOf(device), "insync");

    // Its listener closes: offline within three heartbeats (and a poll's slack).
    const auto closed = std::chrono::steady_clock::now();
    simulate(fleet({}, {{"online", false}}));
    ASSERT_TRUE(eventually([&] { return stateOf(device) == "offline"; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - closed,
              std::chrono::milliseconds(static_cast<int>(3 * kHeartbeatSeconds * 1000)) + 1s);

    // Back as it was: in step again.
    simulate(fleet());
    ASSERT_TRUE(eventually([&] { return stateOf(device) == "insync"; })) << service->stderrText();
    EXPECT_EQ(withoutFirmwareNamesIn(getJson("/api/v1/devices/" + device + "/objects")),
              withoutFirmwareNamesIn(simulatorObjects("VSK-4001")));

    // A change on the amplifier shows, and its events flow again.
    simulate(fleet({}, {{"values", {{"Dev.Channels.1.Mute", true}}}}));
    json mute;
    EXPECT_TRUE(eventually([&] {
        mute = objectAt(getJson("/api/v1/devices/" + device + "/objects"), "Dev.Channels.1.Mute");
        return mute.is_object() && mute.at("Setting") == true;
    }));
    ASSERT_TRUE(mute.is_object());
    const std::string object = "/api/v1/devices/" + device + "/objects/" + std::to_string(mute["ObjectNumber"].get<int>());
    EventStream native(port());
    ASSERT_EQ(subscription(port(), "POST", object + "/subscriptions", native.connectionId(),
                           R"({"DefLevel":1,"EventIndex":1})").status, 200);
    simulate(fleet({}, {{"values", {{"Dev.Channels.1.Mute", false}}}}));
    const auto event = native.waitFor([](const Event& e) { return e.name == "Device.Event"; }, kPatience);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->json().at("Data").at("PropertyValue"), false);
}

}  // namespace
