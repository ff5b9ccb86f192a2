// Frames and channels through /tval against a fleet of simulated amplifiers described in the
// extension's settings: documents per model, writes, device-side changes, jobs, virtual frames and
// the project round trip.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "E2EClient.h"
#include "E2EEventStream.h"
#include "E2EService.h"

using namespace e2e;
using nlohmann::json;

namespace {

class TvalFrames : public ::testing::Test {
protected:
    TvalFrames() : service({"-x", templateWithoutDevices(templates.path())}) {}
    void TearDown() override { EXPECT_EQ(service.stop(), 0) << service.stderrText(); }

    unsigned short port() const { return service.port(); }
    Response get(const std::string& target) { return request(port(), "GET", target); }
    Response post(const std::string& target, const std::string& body) { return request(port(), "POST", target, {}, body); }
    Response put(const std::string& target, const std::string& body) { return request(port(), "PUT", target, {}, body); }
    json getJson(const std::string& target)
    {
        const auto r = get(target);
        EXPECT_EQ(r.status, 200) << target << ": " << r.body;
        return r.status == 200 ? json::parse(r.body) : json();
    }

    static json amplifier(const std::string& serial, const std::string& model, json extra = json::object())
    {
        json entry = {{"serial", serial}, {"model", model}};
        entry.update(extra);
        return entry;
    }

    // These amplifiers, and no others, are on the network (fast clock, no drift) and known as devices.
    void present(const std::vector<json>& amplifiers)
    {
        const json settings = {{"network", "127.0.0.1"},
                               {"simulation", {{"time_scale", 0.01}, {"drift", false}, {"amplifiers", amplifiers}}}};
        ASSERT_EQ(put("/api/v1/components/vesk/settings", settings.dump()).status, 200);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (getJson("/api/v1/devices").size() == amplifiers.size()) return;
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "the amplifiers were not found";
    }

    // The update documents of a stream's events; other events as {"text": ...}.
    static json eventOf(const Event& event)
    {
        const std::string prefix = "application/json";
        if (event.data.rfind(prefix, 0) == 0) return json::parse(event.data.substr(prefix.size()));
        return {{"text", event.data}};
    }

    // The job's status report on the stream.
    json jobReport(EventStream& stream, const std::string& body, int id, std::chrono::milliseconds wait = 10s)
    {
        const auto r = post("/tval/api/job/start", body);
        EXPECT_EQ(r.status, 200) << r.body;
        const auto event = stream.waitFor(
            [&](const Event& e) {
                const auto update = eventOf(e);
                return update.contains("events") && update["events"][0]["path"]["type"] == "requests" &&
                       update["events"][0]["obj"]["id"] == std::to_string(id);
            },
            wait);
        return event ? eventOf(*event)["events"][0]["obj"] : json();
    }

    // Adopts every amplifier found: frames for all of them.
    json refresh(EventStream& stream, int id)
    {
        return jobReport(stream, json{{"id", id}, {"method", "refresh"}}.dump(), id);
    }

    json frameOf(const std::string& serial)
    {
        for (const auto& frame : getJson("/tval/frames")) {
            if (frame.value("device_id", "") == serial) return frame;
        }
        ADD_FAILURE() << "no frame for " << serial;
        return json::object();
    }

    json channelsOf(const json& frame) { return getJson("/tval/frames/" + frame["id"].get<std::string>() + "/channels"); }

    TempHome templates;
    ServiceProcess service;
};

}  // namespace

TEST_F(TvalFrames, DocumentsFollowEachModelsFeatures)
{
    struct Case {
        std::string serial, model;
        int modelNumber;
        std::size_t channels;
        bool bel, rpm, bridge, loadPilot;
    };
    const std::vector<Case> cases = {
        {"VSK-8101", "KA-P8", 12, 8, true, true, true, true},
        {"VSK-8102", "KA-X4 Lite", 1, 4, false, false, false, false},
        {"VSK-8103", "KA-204", 5, 2, false, false, true, false},
        {"VSK-8104", "KA-M4", 9, 4, false, false, false, true},
        {"VSK-8105", "KA-108", 4, 1, false, false, false, false},
    };
    std::vector<json> fleet;
    for (const auto& c : cases) fleet.push_back(amplifier(c.serial, c.model, {{"name", "Amp " + c.serial}}));
    fleet[4]["values"] = {{"Dev.Channels.0.Label", "Kick"}};
    fleet[2]["values"] = {{"Dev.Channels.1.DspName", ""}};
    present(fleet);
    EventStream stream(port(), "/tval/sse");
    const auto report = refresh(stream, 1);
    EXPECT_EQ(report["discovery_report"], json::parse(R"({"added_frames":5,"error_frames":0})"));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const auto frame = frameOf(c.serial);
        EXPECT_EQ(frame["frame_type"], "vesk");
        EXPECT_EQ(frame["model"], c.modelNumber);
        EXPECT_EQ(frame["model_name"], c.model);
        EXPECT_EQ(frame["name"], "Amp " + c.serial);
        EXPECT_EQ(frame["serial_number"], c.serial.substr(4));
        EXPECT_EQ(frame["dico_version"], 2);
        EXPECT_EQ(frame["mon_network_status"], "online");
        EXPECT_EQ(frame["synced"], true);
        EXPECT_EQ(frame["__origin__"], "discovery");
        EXPECT_EQ(frame["mon_chs_amp_status"], 0);
        EXPECT_EQ(frame.contains("fuse_current_limit") && frame.contains("fuse_type") && frame.contains("fuse_actual_limit"),
                  c.bel);
        EXPECT_EQ(frame.contains("flexi_mode"), c.rpm);
        EXPECT_EQ(frame.contains("flexi_mains_voltage"), c.rpm);
        EXPECT_EQ(frame["flexi_enabled"], c.rpm ? "1" : "0");

        const auto channels = channelsOf(frame);
        ASSERT_EQ(channels.size(), c.channels);
        const auto& first = channels[0];
        EXPECT_EQ(first["frame_id"], frame["id"]);
        EXPECT_EQ(first["frame_name"], frame["name"]);
        EXPECT_EQ(first["model_name"], c.model);
        EXPECT_EQ(first["channel_id"], first["id"]);
        EXPECT_EQ(first["controls_bridge"], c.bridge ? "true" : "false");
        EXPECT_EQ(first["bridged"], c.bridge ? json(false) : json("false"));
        EXPECT_EQ(first.contains("t1_frequency") && first.contains("t2_factor") && first.contains("last_calibrated"),
                  c.loadPilot);
        EXPECT_EQ(first.value("ptg2_sequential_support", false), c.loadPilot);
        EXPECT_EQ(first.contains("flexi_desired_vpl"), c.rpm);
        // Frame ids and channel ids come from one sequence.
        EXPECT_EQ(frame["channels"], [&] {
            std::string ids;
            for (const auto& channel : channels) ids += (ids.empty() ? "" : " ") + channel["id"].get<std::string>();
            return ids;
        }());
    }

    // Routing: the module and DSP names by default, the label when there is one, "Unrouted" without a DSP name.
    EXPECT_EQ(channelsOf(frameOf("VSK-8101"))[1]["routed_name"], "OUT.B");
    EXPECT_EQ(channelsOf(frameOf("VSK-8105"))[0]["routed_name"], "Kick");
    const auto unrouted = channelsOf(frameOf("VSK-8103"))[1];
    EXPECT_EQ(unrouted["routed_name"], "Unrouted");
    EXPECT_EQ(unrouted["routing"], "unrouted");
    EXPECT_EQ(channelsOf(frameOf("VSK-8103"))[0]["routing"], "primary");
}
