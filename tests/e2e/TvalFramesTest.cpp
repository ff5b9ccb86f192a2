// Frames and channels through /tval against a fleet of simulated amplifiers described in the
// extension's settings: documents per model, writes, device-side changes, jobs, virtual frames and
// the project round trip.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "TvalFleet.h"

using namespace e2e;
using nlohmann::json;

namespace {

class TvalFrames : public TvalFleet {};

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

TEST_F(TvalFrames, WritesReachTheAmplifierAndMarkTheProjectAsTheyShould)
{
    present({amplifier("VSK-8201", "KA-P8")});
    EventStream stream(port(), "/tval/sse");
    refresh(stream, 1);
    const auto frame = frameOf("VSK-8201");
    const std::string id = frame["id"];
    storeProject();  // the new frame made the project dirty
    collect(stream);

    // Power is switched on the amplifier and told on the stream; the project stays as it was.
    const auto powered = put("/tval/frames/" + id, R"({"power_status":0})");
    ASSERT_EQ(powered.status, 200) << powered.body;
    EXPECT_EQ(json::parse(powered.body)["power_status"], 0);
    EXPECT_EQ(getJson("/api/v1/devices/" + deviceOf("VSK-8201") + "/objects/5")["State"], 2);
    EXPECT_TRUE(waitForUpdate(stream, "frames", id, {{"power_status", 0}}));
    EXPECT_EQ(countText(collect(stream), "project_dirty"), 0u);
    EXPECT_EQ(getJson("/tval/api/project_status")["project_dirty"], false);

    // "selected" is the project's: it becomes dirty once, however often it is written.
    put("/tval/frames/" + id, R"({"selected":true})");
    put("/tval/frames/" + id, R"({"selected":false})");
    EXPECT_EQ(countText(collect(stream), "project_dirty"), 1u);
    EXPECT_EQ(getJson("/tval/api/project_status")["project_dirty"], true);

    const std::string channel = channelsOf(frame)[0]["id"];
    ASSERT_EQ(put("/tval/channels/" + channel, R"({"mute":true})").status, 200);
    EXPECT_TRUE(waitForUpdate(stream, "channels", channel, {{"mute", true}}));

    // Two members the amplifier refuses: one answer naming both, in the binding order, and the
    // attributes of the same body are not kept.
    const auto refused = put("/tval/channels/" + channel, R"({"profile":9,"attenuation":10,"tags":["t"]})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "PUT '/tval/channels/" + channel +
                                "': Gain value can not be set(attenuation). Can not set switch position.(profile). ");
    EXPECT_FALSE(getJson("/tval/channels/" + channel).contains("tags"));

    // Attributes are kept as sent; members that are neither values nor attributes are dropped.
    const auto placed = put("/tval/frames/" + id, R"({"position":{"x":1.5,"y":[2,3]},"room":"Hall","unknown":1})");
    ASSERT_EQ(placed.status, 200);
    const auto shown = getJson("/tval/frames/" + id);
    EXPECT_EQ(shown["position"], json::parse(R"({"x":1.5,"y":[2,3]})"));
    EXPECT_EQ(shown["room"], "Hall");
    EXPECT_FALSE(shown.contains("unknown"));
}

TEST_F(TvalFrames, DeviceSideChangesReachTheStream)
{
    present({amplifier("VSK-8301", "KA-P8")});
    EventStream stream(port(), "/tval/sse");
    refresh(stream, 1);
    const auto frame = frameOf("VSK-8301");
    const std::string id = frame["id"];
    const auto channels = channelsOf(frame);
    collect(stream);

    // A channel status fault: one event, the frame's roll-up first, then the channel.
    const json fault = {{"Dev.Channels.2.Status.StatusReason", "Overheat"}, {"Dev.Channels.2.Status.Status", "Fault"}};
    present({amplifier("VSK-8301", "KA-P8", {{"values", fault}})});
    const auto update = waitForUpdate(stream, "channels", channels[2]["id"], {{"mon_amp_status", 2}});
    ASSERT_TRUE(update);
    const auto& entries = (*update)["events"];
    ASSERT_EQ(entries.size(), 2u) << *update;
    EXPECT_EQ(entries[0]["path"], json({{"type", "frames"}, {"id", id}}));
    EXPECT_EQ(entries[0]["obj"]["mon_chs_amp_status"], 2);
    const auto rolledUp = getJson("/tval/frames/" + id);
    EXPECT_EQ(rolledUp["mon_chs_amp_status"], 2);
    EXPECT_EQ(rolledUp["mon_chs_amp_reason"], "Overheat");

    // A channel that reports itself bridged makes the frame bridged.
    json bridged = fault;
    bridged["Dev.Channels.0.Bridged"] = true;
    present({amplifier("VSK-8301", "KA-P8", {{"values", bridged}})});
    EXPECT_TRUE(waitForUpdate(stream, "frames", id, {{"bridged", true}}));
    EXPECT_EQ(getJson("/tval/frames/" + id)["bridged"], true);
    EXPECT_EQ(getJson("/tval/channels/" + channels[0]["id"].get<std::string>())["bridged"], true);
}

TEST_F(TvalFrames, JobsReportOnTheStream)
{
    const json mismatch = json::parse(R"([{"component":6,"name":"Main","major":3,"minor":1,"build":0},
                                          {"component":10,"name":"DSP","major":2,"minor":0,"build":5}])");
    present({amplifier("VSK-8401", "KA-M4",
                       {{"values", {{"Dev.Channels.1.Status.LoadStatus", "Fault: open load"}}},
                        {"loads", json::parse(R"([{"channel":2,"fault":"short"}])")}}),
             amplifier("VSK-8402", "KA-M4", {{"power", 2}}), amplifier("VSK-8403", "KA-M4", {{"firmware", mismatch}})});
    EventStream stream(port(), "/tval/sse");
    EXPECT_EQ(refresh(stream, 1)["discovery_report"], json::parse(R"({"added_frames":2,"error_frames":1})"));
    EXPECT_EQ(getJson("/tval/frames").size(), 2u);
    const auto frame = frameOf("VSK-8401");
    const int frameId = std::stoi(frame["id"].get<std::string>());
    const auto channels = channelsOf(frame);
    const std::string first = channels[0]["id"];
    const int firstId = std::stoi(first);

    // A soft reset brings the amplifier's settings back to their factory values.
    put("/tval/channels/" + first, R"({"mute":true})");
    EXPECT_EQ(jobReport(stream, json{{"id", 2}, {"frame_id", frameId}, {"method", "factory_reset"}}.dump(), 2)["status"],
              "done");
    EXPECT_EQ(getJson("/tval/channels/" + first)["mute"], false);

    const auto calibrate = [&](int id, int channel, const char* type) {
        json body = {{"id", id}, {"frame_id", frameId}, {"method", "calibrate"}, {"channel_id", channel}};
        if (type) body["calibration_type"] = type;
        return jobReport(stream, body.dump(), id)["status"];
    };
    EXPECT_EQ(calibrate(3, firstId, "ptg2"), "done");
    EXPECT_GT(getJson("/tval/channels/" + first)["last_calibrated"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(calibrate(4, firstId, nullptr), "done");
    EXPECT_GT(getJson("/tval/channels/" + first)["last_impedance_sweep"].get<std::uint64_t>(), 0u);
    const auto latest = getJson("/tval/impedances/" + first);
    EXPECT_FALSE(latest.empty());
    const auto all = getJson("/tval/impedances/" + first + "/all");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["phases"].size(), latest.size());
    EXPECT_EQ(all[0]["resistances"], latest);
    // One point per frequency of the amplifiers' grid: 148 rising frequencies from 21 Hz to 19313 Hz,
    // with its gap after 193 Hz.
    const auto& frequencies = all[0]["frequencies"];
    ASSERT_EQ(frequencies.size(), 148u);
    EXPECT_EQ(latest.size(), 148u);
    EXPECT_EQ(frequencies.front(), 21);
    EXPECT_EQ(frequencies.back(), 19313);
    EXPECT_TRUE(std::is_sorted(frequencies.begin(), frequencies.end(), std::less_equal<>()));
    EXPECT_EQ(frequencies[49], 193);
    EXPECT_EQ(frequencies[50], 216);

    // A faulty load fails the measurement; an amplifier in standby refuses it at once.
    EXPECT_EQ(calibrate(5, std::stoi(channels[1]["id"].get<std::string>()), "ptg2"), "fail");
    const std::string shorted = channels[2]["id"];
    EXPECT_EQ(calibrate(8, std::stoi(shorted), nullptr), "fail");
    EXPECT_EQ(calibrate(9, std::stoi(shorted), "ptg2"), "fail");
    EXPECT_EQ(get("/tval/impedances/" + shorted + "/all").body, "[]");
    const auto standby = frameOf("VSK-8402");
    const json standbyJob = {{"id", 6},
                             {"frame_id", std::stoi(standby["id"].get<std::string>())},
                             {"method", "calibrate"},
                             {"channel_id", std::stoi(channelsOf(standby)[0]["id"].get<std::string>())},
                             {"calibration_type", "ptg2"}};
    EXPECT_EQ(jobReport(stream, standbyJob.dump(), 6, 200ms)["status"], "fail");

    // Mute through a job.
    jobReport(stream, json{{"id", 7}, {"frame_id", frameId}, {"method", "set_mute"}, {"channel_id", firstId}, {"mute", 1}}.dump(), 7);
    EXPECT_EQ(getJson("/tval/channels/" + first)["mute"], true);
}

// Every stored sweep as one spreadsheet table: the frame's and the channel's texts, then the points.
TEST_F(TvalFrames, ImpedanceSweepsExportAsOneTable)
{
    present({amplifier("VSK-8701", "KA-M4")});
    EventStream stream(port(), "/tval/sse");
    refresh(stream, 1);
    const auto frame = frameOf("VSK-8701");
    const auto channel = channelsOf(frame)[1];
    put("/tval/frames/" + frame["id"].get<std::string>(), R"({"room":"Hall","position":"3"})");
    ASSERT_EQ(put("/tval/channels/" + channel["id"].get<std::string>(), R"({"tags":["say \"hi\""]})").status, 200);
    const json sweep = {{"id", 2}, {"frame_id", std::stoi(frame["id"].get<std::string>())}, {"method", "calibrate"},
                        {"channel_id", std::stoi(channel["id"].get<std::string>())}};
    ASSERT_EQ(jobReport(stream, sweep.dump(), 2)["status"], "done");

    const auto exported = get("/tval/api/export_impedance_sweeps");
    ASSERT_EQ(exported.status, 200);
    int contentTypes = 0;
    for (const auto& [name, value] : exported.headers) {
        if (name == "Content-Type") {
            ++contentTypes;
            EXPECT_EQ(value, "text/csv;charset=utf-8");
        }
    }
    EXPECT_EQ(contentTypes, 1);
    std::vector<std::string> lines;
    std::istringstream in(exported.body);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << exported.body;
    EXPECT_EQ(lines[0], "sep=,");
    EXPECT_EQ(lines[1].rfind("\"Serial Number\",\"Frame ID\"", 0), 0u);

    // Read by Python's csv module as a spreadsheet reads it: the separator line, then the rows; the
    // quotes inside the tags' text come back as they were.
    const auto path = service.home().path() / "sweeps.csv";
    std::ofstream(path, std::ios::binary) << exported.body;
    const std::string script = "import csv,json,sys; f=open(sys.argv[1],newline='',encoding='utf-8'); "
                               "first=f.readline(); print(json.dumps([first, list(csv.reader(f))]))";
    std::string output;
    if (FILE* python = ::popen(("python3 -c \"" + script + "\" " + path.string()).c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, python)) > 0;) output.append(buffer, n);
        ::pclose(python);
    }
    const auto read = json::parse(output);
    EXPECT_EQ(read[0], "sep=,\n");
    ASSERT_EQ(read[1].size(), 2u) << output;
    EXPECT_EQ(read[1][0].size(), 17u);
    const auto cells = read[1][1].get<std::vector<std::string>>();
    ASSERT_EQ(cells.size(), 17u);
    EXPECT_EQ(cells[5], R"(["say \"hi\""])");
    EXPECT_EQ(cells[1], "VSK-8701");
    EXPECT_EQ(cells[2], "KA-M4");
    EXPECT_EQ(cells[4], "Hall.3");
    EXPECT_EQ(cells[10], std::to_string(std::stoi(channel["id"].get<std::string>()) + 1)) << "the channel id + 1";
    // The points after the direct-current one, each after a space.
    const auto points = [](const std::string& cell) { return std::count(cell.begin(), cell.end(), ' '); };
    EXPECT_EQ(points(cells[14]), 147);
    EXPECT_EQ(points(cells[15]), 147);
    EXPECT_EQ(points(cells[16]), 147);
}

TEST_F(TvalFrames, AssociationMovesTheProjectsSettingsBetweenFrames)
{
    present({amplifier("VSK-8701", "KA-M4")});
    EventStream stream(port(), "/tval/sse");
    refresh(stream, 1);
    const auto discovered = frameOf("VSK-8701");
    const auto configured = json::parse(post("/tval/frames", R"({"model":9,"__origin__":"esp","room":"Stage"})").body);
    const auto other = json::parse(post("/tval/frames", R"({"model":9})").body);
    const auto idOf = [](const json& frame) { return std::stoi(frame["id"].get<std::string>()); };
    const auto job = [&](int id, const json& frame, const char* method, const json* with) {
        json body = {{"id", id}, {"frame_id", idOf(frame)}, {"method", method}};
        if (with) body["with"] = idOf(*with);
        return jobReport(stream, body.dump(), id)["status"];
    };

    // Assoc: the configured frame's attributes move onto the discovered amplifier, and it leaves.
    EXPECT_EQ(job(2, configured, "assoc", &discovered), "done");
    const auto associated = getJson("/tval/frames/" + discovered["id"].get<std::string>());
    EXPECT_EQ(associated["room"], "Stage");
    EXPECT_EQ(associated["__origin__"], "esp");
    EXPECT_EQ(get("/tval/frames/" + configured["id"].get<std::string>()).status, 404);
    // The partner must be a discovered frame.
    EXPECT_EQ(job(3, other, "assoc", &discovered), "fail");

    // Dissoc: the settings go to a new virtual frame; the amplifier's frame is a discovered one again.
    EXPECT_EQ(job(4, discovered, "dissoc", nullptr), "done");
    EXPECT_EQ(getJson("/tval/frames/" + discovered["id"].get<std::string>())["__origin__"], "discovery");
    const auto frames = getJson("/tval/frames");
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [](const json& f) { return f.value("room", "") == "Stage" && f["__origin__"] == "esp"; }),
              1);
    EXPECT_EQ(job(5, discovered, "dissoc", nullptr), "fail");
}

TEST_F(TvalFrames, VirtualFramesComeAndGo)
{
    EventStream stream(port(), "/tval/sse");
    const auto added = post("/tval/frames", R"({"model":12,"position":{"x":3,"y":[4]},"room":"Hall"})");
    ASSERT_EQ(added.status, 200) << added.body;
    const auto frame = json::parse(added.body);
    const std::string id = frame["id"];
    EXPECT_EQ(frame["model_name"], "KA-P8");
    EXPECT_EQ(frame["device_id"], "");
    EXPECT_EQ(frame["mon_network_status"], "offline");
    EXPECT_EQ(getJson("/tval/frames/" + id)["position"], json::parse(R"({"x":3,"y":[4]})"));
    EXPECT_EQ(channelsOf(frame).size(), 8u);
    EXPECT_EQ(post("/tval/frames", "{}").status, 405);
    EXPECT_EQ(post("/tval/frames", R"({"model":99})").status, 405);

    // Nothing answers a virtual amplifier's reset: the job fails with the frame's own message.
    Connection waiting(port());
    waiting.send(formatRequest("POST", "/tval/api/job/start", {},
                               json{{"id", 1}, {"frame_id", std::stoi(id)}, {"method", "factory_reset"}}.dump()));
    const auto reset = parseResponse(waiting.readAll(20s));
    EXPECT_EQ(reset.status, 500);
    EXPECT_EQ(reset.body, "Frame reset operation has timed out.'/tval/api/job/start'");

    // Deleting a frame changes the project's state both ways (here: clean to dirty).
    storeProject();
    collect(stream);
    EXPECT_EQ(request(port(), "DELETE", "/tval/frames/" + id).status, 200);
    EXPECT_EQ(countText(collect(stream), "project_dirty"), 1u);
    EXPECT_EQ(get("/tval/frames/" + id).status, 404);

    // A frame whose device the native API removed breaks no list and is unknown by its id.
    const auto second = json::parse(post("/tval/frames", R"({"model":4})").body);
    const auto managed = getJson("/api/v1/system/devices");
    ASSERT_EQ(managed.size(), 1u);
    EXPECT_EQ(request(port(), "DELETE", "/api/v1/system/devices/" + managed[0].get<std::string>()).status, 200);
    EXPECT_EQ(get("/tval/frames").status, 200);
    EXPECT_EQ(get("/tval/channels").status, 200);
    EXPECT_EQ(get("/tval/api/all_frames_are_synced").status, 200);
    EXPECT_EQ(getJson("/tval/frames"), json::array());
    EXPECT_EQ(get("/tval/frames/" + second["id"].get<std::string>()).status, 404);
}

TEST_F(TvalFrames, ProjectRoundTripKeepsIdsAndAttributes)
{
    present({amplifier("VSK-8501", "KA-M8", {{"channels", 12}}), amplifier("VSK-8502", "KA-204")});
    EventStream stream(port(), "/tval/sse");
    refresh(stream, 1);
    const auto frame = frameOf("VSK-8501");
    const auto channels = channelsOf(frame);
    ASSERT_EQ(channels.size(), 12u);
    // In channel number order, not in the text order of the block roles.
    const std::string letters = "ABCDEFGHIJKL";
    for (std::size_t n = 0; n < channels.size(); ++n) {
        EXPECT_EQ(channels[n]["routed_name"], std::string("OUT.") + letters[n]) << n;
    }
    const std::string tenth = channels[10]["id"];
    put("/tval/channels/" + tenth, R"({"tags":["ten"],"zone":3})");
    put("/tval/frames/" + frame["id"].get<std::string>(), R"({"room":"Hall"})");
    const auto before = getJson("/tval/frames");
    const auto package = storeProject();

    put("/tval/channels/" + tenth, R"({"tags":["changed"]})");
    put("/tval/frames/" + frame["id"].get<std::string>(), R"({"room":"Other"})");
    ASSERT_EQ(post("/tval/api/system", package).status, 200);

    const auto recalled = channelsOf(frame);
    ASSERT_EQ(recalled.size(), channels.size());
    for (std::size_t n = 0; n < channels.size(); ++n) {
        EXPECT_EQ(recalled[n]["id"], channels[n]["id"]) << n;
        EXPECT_EQ(recalled[n]["routed_name"], channels[n]["routed_name"]) << n;
    }
    EXPECT_EQ(getJson("/tval/channels/" + tenth)["tags"], json::parse(R"(["ten"])"));
    EXPECT_EQ(getJson("/tval/channels/" + tenth)["zone"], 3);
    const auto after = getJson("/tval/frames");
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i]["id"], before[i]["id"]);
    EXPECT_EQ(frameOf("VSK-8501")["room"], "Hall");

    // An amplifier found later gets an id above every stored one.
    present({amplifier("VSK-8501", "KA-M8", {{"channels", 12}}), amplifier("VSK-8502", "KA-204"),
             amplifier("VSK-8503", "KA-108")});
    refresh(stream, 2);
    long highest = 0;
    for (const auto& f : after) highest = std::max(highest, std::stol(f["id"].get<std::string>()));
    for (const auto& c : getJson("/tval/channels")) {
        if (c["device_id"] != "VSK-8503") highest = std::max(highest, std::stol(c["id"].get<std::string>()));
    }
    EXPECT_GT(std::stol(frameOf("VSK-8503")["id"].get<std::string>()), highest);
}

// A native recall replaces the amplifiers' instances; a soft reset asked for at once still reaches the
// active one and is confirmed, instead of waiting out its time-out on the replaced one.
TEST_F(TvalFrames, ASoftResetRightAfterANativeRecallIsConfirmed)
{
    present({amplifier("VSK-8601", "KA-M4")});
    EventStream stream(port(), "/tval/sse");
    refresh(stream, 1);
    const int frameId = std::stoi(frameOf("VSK-8601")["id"].get<std::string>());
    const auto package = get("/api/v1/system");
    ASSERT_EQ(package.status, 200);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(post("/api/v1/system", package.body).status, 200);
        const int job = 10 + i;
        EXPECT_EQ(jobReport(stream, json{{"id", job}, {"frame_id", frameId}, {"method", "factory_reset"}}.dump(), job)["status"],
                  "done")
            << "reset " << i;
    }
}

TEST_F(TvalFrames, OutOfSyncResolutionKeepsIdsAndAttributes)
{
    present({amplifier("VSK-8601", "KA-M4")});
    EventStream stream(port(), "/tval/sse");
    refresh(stream, 1);
    const auto frame = frameOf("VSK-8601");
    const std::string id = frame["id"];
    const std::string channel = channelsOf(frame)[0]["id"];
    put("/tval/frames/" + id, R"({"room":"R1"})");
    put("/tval/channels/" + channel, R"({"tags":["t"]})");
    const auto package = storeProject();

    // The amplifier changes after the store; recalling the project finds it out of sync, and the
    // resolution decides whose mute wins.
    for (const auto& [resolution, mute] : {std::pair<std::string, bool>{"udic", false}, {"udop", true}}) {
        SCOPED_TRACE(resolution);
        ASSERT_EQ(put("/tval/channels/" + channel, R"({"mute":true})").status, 200);
        ASSERT_EQ(post("/tval/api/system", package).status, 200);
        ASSERT_TRUE(allFramesSynced(false));
        EXPECT_EQ(getJson("/tval/frames/" + id)["synced"], false);

        EXPECT_EQ(jobReport(stream, json{{"id", 2}, {"method", "sync"}, {"status", resolution}}.dump(), 2)["status"], "done");
        EXPECT_TRUE(allFramesSynced(true));
        const auto shown = getJson("/tval/channels/" + channel);
        EXPECT_EQ(shown["mute"], mute);
        EXPECT_EQ(shown["tags"], json::parse(R"(["t"])"));
        EXPECT_EQ(shown["frame_id"], id);
        EXPECT_EQ(getJson("/tval/frames/" + id)["room"], "R1");
    }
}

// Before choosing a side, the user sees row by row what differs between the project and the live
// amplifier: writable values only, in display texts.
TEST_F(TvalFrames, SyncStartListsWhatDiffersBetweenTheProjectAndTheAmplifier)
{
    present({amplifier("VSK-8901", "KA-P8", {{"name", "Left"}})});
    EventStream stream(port(), "/tval/sse");
    refresh(stream, 1);
    const auto frame = frameOf("VSK-8901");
    const std::string id = frame["id"];
    ASSERT_TRUE(frame.contains("flexi_mode")) << frame.dump();
    const int flexi = frame["flexi_mode"].get<int>();
    const std::string channel = channelsOf(frame)[0]["id"];

    const auto start = [&](int job) {
        return jobReport(stream, json{{"id", job}, {"method", "sync"}, {"status", "start"}}.dump(), job);
    };
    const auto inSync = start(2);
    EXPECT_EQ(inSync["status"], "done");
    EXPECT_FALSE(inSync.contains("diff_result")) << "nothing out of sync";

    // The amplifier goes offline and comes back changed: selected, channel 1 muted, another flexi mode.
    present({amplifier("VSK-8901", "KA-P8", {{"name", "Left"}, {"online", false}})});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (frameOf("VSK-8901")["mon_network_status"] != "offline" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(frameOf("VSK-8901")["mon_network_status"], "offline");
    present({amplifier("VSK-8901", "KA-P8",
                       {{"name", "Left"},
                        {"values", {{"Dev.Selected", true}, {"Dev.Channels.0.Mute", true}, {"Dev.Channels.RPM.Mode", flexi == 0 ? 1 : 0}}}})});
    ASSERT_TRUE(allFramesSynced(false));

    const auto report = start(3);
    EXPECT_EQ(report["status"], "done");
    ASSERT_TRUE(report.contains("diff_result")) << report.dump();
    std::map<std::string, json> rows;
    for (const auto& row : json::parse(report["diff_result"].get<std::string>())) {
        ASSERT_EQ(row.size(), 9u) << row.dump();
        EXPECT_EQ(row[0], "VSK-8901");
        rows[row[2].get<std::string>()] = row;
    }
    ASSERT_EQ(rows.size(), 3u) << report["diff_result"] << ": only what was written differs in display";
    // The temporary frame on the live amplifier takes its ids from the generator like any new frame: a
    // discovered frame's ids are not reserved, so the live side shows fresh ones.
    const auto& selected = rows["selected"];
    EXPECT_EQ(json(std::vector<json>(selected.begin(), selected.begin() + 8)),
              json::array({"VSK-8901", "frame", "selected", "Off", "On", "Left", "Left", id}));
    EXPECT_TRUE(selected[8].is_string() && !selected[8].get<std::string>().empty()) << selected;
    const auto flexiText = [](int mode) { return mode == 0 ? "Auto" : "Custom"; };
    EXPECT_EQ(rows["flexi_mode"][3], flexiText(flexi));
    EXPECT_EQ(rows["flexi_mode"][4], flexiText(flexi == 0 ? 1 : 0));
    const std::string label = "Left | " + std::to_string(std::stoi(channel) + 1);
    EXPECT_EQ(rows["mute"][1], "channel");
    EXPECT_EQ(rows["mute"][3], "Unmuted");
    EXPECT_EQ(rows["mute"][4], "Muted");
    EXPECT_EQ(rows["mute"][5], label);
    EXPECT_EQ(rows["mute"][6].get<std::string>().rfind("Left | ", 0), 0u) << rows["mute"];
}

TEST_F(TvalFrames, FaultsOfTheAmplifierReachTheUserInterface)
{
    present({amplifier("VSK-8801", "KA-M4", {{"name", "Delays"}})});
    EventStream stream(port(), "/tval/sse");
    refresh(stream, 1);
    const auto frame = frameOf("VSK-8801");
    const std::string id = frame["id"];
    const auto channels = channelsOf(frame);
    const std::string readFaulty = channels[1]["id"], writeFaulty = channels[2]["id"];
    const auto uuid = deviceOf("VSK-8801");
    collect(stream);

    // The device manager answers no read; channel 1's mute no read, channel 2's mute no write. Channel
    // 1's mute changes on the amplifier: its event arrives, and reading the new value fails.
    const json faults = json::parse(R"([{"role":"DeviceManager","write":false},
                                        {"role":"Dev.Channels.1.Mute","write":false},
                                        {"role":"Dev.Channels.2.Mute","read":false}])");
    present({amplifier("VSK-8801", "KA-M4",
                       {{"name", "Delays"}, {"faults", faults}, {"values", {{"Dev.Channels.1.Mute", true}}}})});
    EXPECT_TRUE(stream.waitFor([](const Event& e) { return e.data == "Can not read value.(mute)"; }));

    // Without its name the frame shows its device's identifier, in its own document and its channels'.
    EXPECT_EQ(getJson("/tval/frames/" + id)["name"], "<" + uuid + ">");
    EXPECT_EQ(getJson("/tval/channels/" + writeFaulty)["frame_name"], "<" + uuid + ">");

    // A refused write names the member and changes nothing.
    const auto refused = put("/tval/channels/" + writeFaulty, R"({"mute":true})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "PUT '/tval/channels/" + writeFaulty + "': Can not set value.(mute). ");
    EXPECT_EQ(getJson("/tval/channels/" + writeFaulty)["mute"], false);

    // The faults end when the settings drop them: the name and the changed value read again.
    present({amplifier("VSK-8801", "KA-M4", {{"name", "Delays"}, {"values", {{"Dev.Channels.1.Mute", true}}}})});
    EXPECT_EQ(getJson("/tval/frames/" + id)["name"], "Delays");
    EXPECT_EQ(getJson("/tval/channels/" + readFaulty)["mute"], true);
}

TEST_F(TvalFrames, ChannelBlocksComingAndGoingKeepTheOtherChannels)
{
    present({amplifier("VSK-8901", "KA-M4")});
    EventStream stream(port(), "/tval/sse");
    refresh(stream, 1);
    const auto frame = frameOf("VSK-8901");
    const std::string id = frame["id"];
    const auto before = channelsOf(frame);
    ASSERT_EQ(before.size(), 4u);
    put("/tval/channels/" + before[0]["id"].get<std::string>(), R"({"tags":["zero"]})");
    put("/tval/channels/" + before[1]["id"].get<std::string>(), R"({"tags":["one"],"zone":2})");
    collect(stream);

    // Two output modules leave: the frame's channel list is told and the two others stay as they were.
    const auto idsOf = [](const json& list, std::size_t count) {
        std::string ids;
        for (std::size_t n = 0; n < count; ++n) ids += (n ? " " : "") + list[n]["id"].get<std::string>();
        return ids;
    };
    present({amplifier("VSK-8901", "KA-M4", {{"channels", 2}})});
    EXPECT_TRUE(waitForUpdate(stream, "frames", id, {{"channels", idsOf(before, 2)}}));
    const auto shrunk = channelsOf(frame);
    ASSERT_EQ(shrunk.size(), 2u);
    for (std::size_t n = 0; n < 2; ++n) {
        EXPECT_EQ(shrunk[n]["id"], before[n]["id"]) << n;
        EXPECT_EQ(shrunk[n]["routed_name"], before[n]["routed_name"]) << n;
    }
    EXPECT_EQ(shrunk[0]["tags"], json({"zero"}));
    EXPECT_EQ(shrunk[1]["tags"], json({"one"}));
    EXPECT_EQ(shrunk[1]["zone"], 2);
    EXPECT_EQ(get("/tval/channels/" + before[3]["id"].get<std::string>()).status, 404);

    // They come back: four channels in order, the first two untouched, the new ones as built.
    present({amplifier("VSK-8901", "KA-M4")});
    const auto grown = stream.waitFor([&](const Event& e) {
        const auto update = eventOf(e);
        for (const auto& entry : update.value("events", json::array())) {
            if (entry["path"].value("id", "") == id && entry["obj"].value("channels", "").size() > idsOf(before, 2).size())
                return true;
        }
        return false;
    });
    ASSERT_TRUE(grown);
    const auto after = channelsOf(frame);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(getJson("/tval/frames/" + id)["channels"], idsOf(after, 4));
    for (std::size_t n = 0; n < 2; ++n) EXPECT_EQ(after[n]["id"], before[n]["id"]) << n;
    EXPECT_EQ(after[1]["tags"], json({"one"}));
    EXPECT_EQ(after[2]["routed_name"], "OUT.C");
    EXPECT_EQ(after[3]["routed_name"], "OUT.D");
    EXPECT_NE(after[2]["id"], after[3]["id"]);
    EXPECT_FALSE(after[3].contains("tags"));
}

// Each sync start builds a temporary frame per out-of-sync amplifier and drops it after the
// comparison: repeated starts leave nothing behind.
TEST_F(TvalFrames, RepeatedSyncStartsDoNotGrowTheProcess)
{
    std::vector<json> fleet;
    for (int i = 0; i < 10; ++i) fleet.push_back(amplifier("VSK-86" + std::to_string(10 + i), "KA-M8"));
    present(fleet);
    EventStream stream(port(), "/tval/sse");
    refresh(stream, 1);
    const auto package = storeProject();
    for (const auto& frame : getJson("/tval/frames")) {
        ASSERT_EQ(put("/tval/frames/" + frame["id"].get<std::string>(), R"({"selected":true})").status, 200);
    }
    ASSERT_EQ(post("/tval/api/system", package).status, 200);
    ASSERT_TRUE(allFramesSynced(false));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const auto outOfSync = [&] {
        const auto frames = getJson("/tval/frames");
        return std::count_if(frames.begin(), frames.end(), [](const json& f) { return f["synced"] == false; });
    };
    while (outOfSync() < 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(outOfSync(), 10);

    int job = 2;
    const auto start = [&] {
        const auto report = jobReport(stream, json{{"id", job}, {"method", "sync"}, {"status", "start"}}.dump(), job);
        ++job;
        EXPECT_EQ(json::parse(report.value("diff_result", "[]")).size(), 10u) << report.dump();
    };
    for (int i = 0; i < 5; ++i) start();  // the allocator settles
    const long before = service.residentKiB();
    for (int i = 0; i < 20; ++i) start();
    const long grown = service.residentKiB() - before;
#ifndef KORVO_SANITIZED
    // Twenty starts build 200 frames of eight channels each; kept, they would take more than ten mebibytes.
    EXPECT_LT(grown, 4 * 1024) << grown << " KiB";
#else
    // The sanitizers keep freed memory in quarantine; their leak check covers this build.
    (void)grown;
#endif
}
