// Projects of the user interface's release 1.3 imported through POST tval/api/system?format=legacy,
// from the hand-written samples of tests/data/legacy.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "TvalFleet.h"

using namespace e2e;
using nlohmann::json;

namespace {

const std::string samples = KORVO_SOURCE_DIR "/tests/data/legacy/";

std::string sample(const std::string& name)
{
    std::ifstream in(samples + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Central European time with its daylight-saving rules, written out so that no zone database is needed.
class TvalLegacyImport : public TvalFleet {
protected:
    TvalLegacyImport() : TvalFleet({{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}}) {}

    Response import(const std::string& document) { return post("/tval/api/system?format=legacy", document); }

    std::map<std::string, json> framesById()
    {
        std::map<std::string, json> frames;
        for (const auto& frame : getJson("/tval/frames")) frames[frame["id"]] = frame;
        return frames;
    }

    // Discovery finds the amplifier of frame 12 again after a recall; it differs from the project, so
    // its frame shows the project's values, out of sync.
    bool liveFrameIsBack()
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto frame = framesById()["12"];
            if (frame["mon_network_status"] == "online" && frame["synced"] == false) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::vector<std::string> channelIds(const std::string& frameId)
    {
        std::vector<std::string> ids;
        for (const auto& channel : getJson("/tval/frames/" + frameId + "/channels")) ids.push_back(channel["id"]);
        return ids;
    }
};

}  // namespace

TEST_F(TvalLegacyImport, TheNormalSampleKeepsIdsAttributesZonesSweepsAndTimes)
{
    // The amplifier of frame 1A:2B is on the network under the frame id's decimal text.
    present({amplifier("VSK-1A2B", "KA-M4", {{"descriptor", "111669149739"}})});
    const auto answer = import(sample("normal.xml"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, "");
    ASSERT_TRUE(liveFrameIsBack());

    auto frames = framesById();
    ASSERT_EQ(frames.size(), 3u);
    const auto& live = frames["12"];
    EXPECT_EQ(live["name"], "Left hang");
    EXPECT_EQ(live["mon_network_status"], "online");
    EXPECT_EQ(live["model_name"], "KA-M4");
    EXPECT_EQ(live["room"], "Hall");
    EXPECT_EQ(live["rack"], "A1");
    EXPECT_EQ(live["position"], json({{"x", "3"}, {"y", "7"}}));
    EXPECT_EQ(frames["13"]["device_id"], "");
    EXPECT_EQ(frames["13"]["rack"], "B2");
    EXPECT_EQ(frames["14"]["mon_network_status"], "offline");  // not on the network
    EXPECT_EQ(channelIds("12"), (std::vector<std::string>{"21", "22", "23", "24"}));
    EXPECT_EQ(channelIds("13")[0], "31");
    EXPECT_EQ(channelIds("13")[1], "32");
    const auto sub = getJson("/tval/channels/21");
    EXPECT_EQ(sub["tags"], "low");
    EXPECT_EQ(sub["zone"], "1");
    EXPECT_EQ(sub["sensitivity"], "94");

    EXPECT_EQ(getJson("/tval/zones"), json::parse(R"([{"id":"1","name":"Front fill"},{"id":"2","name":"Delays"}])"));
    EXPECT_EQ(getJson("/tval/settings/1")["project"], "Main Stage");
    // Winter time is one hour ahead of UTC, summer time two: each date under its own rule.
    const auto sweeps = getJson("/tval/impedance_sweeps");
    ASSERT_EQ(sweeps.size(), 2u);
    EXPECT_EQ(sweeps[0]["timestamp"], "1768467600");
    EXPECT_EQ(sweeps[1]["timestamp"], "1784102400");
    const auto all = getJson("/tval/impedances/21/all");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["frequencies"][0], 0.0);
    EXPECT_NEAR(all[0]["resistances"][0].get<double>(), 6.2, 1e-5);
    EXPECT_EQ(all[0]["frequencies"].size(), 4u);

    // The imported calibration date reaches the amplifier the project holds (its frame is out of sync
    // with the live one, which was never calibrated).
    EXPECT_EQ(sub["last_calibrated"], 1768467600);

    // Stored as a package and recalled, the imported project gives the same documents. A package keeps
    // an amplifier's settings, never its readings: the calibration date is the amplifier's own again.
    const auto documents = [&] {
        auto channels = getJson("/tval/channels");
        for (auto& channel : channels) channel.erase("last_calibrated");
        return std::vector<json>{getJson("/tval/frames"), channels, getJson("/tval/zones"), getJson("/tval/impedance_sweeps")};
    };
    const auto before = documents();
    const auto package = storeProject();
    ASSERT_EQ(post("/tval/api/system", package).status, 200);
    ASSERT_TRUE(liveFrameIsBack());
    EXPECT_EQ(documents(), before);
}

TEST_F(TvalLegacyImport, TheEdgeSampleKeepsTheLaterFrameAndGivesEveryChannelItsOwnId)
{
    const auto answer = import(sample("edge.xml"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto frames = framesById();
    // 0:1F and 0:1f are one amplifier (the later frame, id 6, stays); 0:0 and "" are virtual.
    EXPECT_EQ(frames.size(), 3u);
    ASSERT_TRUE(frames.count("6") && frames.count("7") && frames.count("8"));
    const auto six = channelIds("6");
    ASSERT_GE(six.size(), 2u);
    EXPECT_EQ(six[0], "2");
    // Channel 1 is named by frames 6 and 8: one of them keeps the id, the other gets a new one.
    std::set<std::string> seen;
    for (const auto& channel : getJson("/tval/channels")) {
        EXPECT_TRUE(seen.insert(channel["id"].get<std::string>()).second) << channel["id"];
    }
    EXPECT_TRUE(seen.count("1"));
}

TEST_F(TvalLegacyImport, ARefusedDocumentLeavesTheRunningProjectAsItWas)
{
    ASSERT_EQ(import(sample("normal.xml")).status, 200);
    const auto frames = getJson("/tval/frames");
    const auto zones = getJson("/tval/zones");
    const std::string refused = "Project store/recall failed! Cause: Malformed payload Details: ";
    std::string deep = "<configuration>";
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    for (int i = 0; i < 100000; ++i) deep += "</a>";
    deep += "</configuration>";
    struct Case {
        std::string name;
        std::string document;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"not-xml", sample("errors/not-xml.xml"), 500, refused + "Unable to parse xml file during import."},
        {"nested 100,000 deep", deep, 500, refused + "Unable to parse xml file during import."},
        {"dazezo", sample("errors/dazezo.xml"), 500,
         refused + "Dazezo frames are no longer supported. Use an older Tova (1.3.x) to open file"},
        {"frame id not hex", sample("errors/frame-id-not-hex.xml"), 500, refused + "FrameID could not be parsed."},
        {"frame id wider than 32 bits", sample("errors/frame-id-wider-than-32-bits.xml"), 500,
         refused + "FrameID could not be parsed."},
        {"channel not found", sample("errors/channel-not-found.xml"), 500, refused + "Unable to find channel with ID."},
        {"unknown model", sample("errors/unknown-model.xml"), 500, refused + "Unknown device model in imported frame."},
        {"missing model", sample("errors/missing-model.xml"), 500, refused + "Unknown device model in imported frame."},
        // What the JSON library, the date reading and the tree refuse leaves the route as their own errors.
        {"missing frame type", sample("errors/missing-frame-type.xml"), 400, "Bad Request."},
        {"missing channel list", sample("errors/missing-channel-list.xml"), 400, "Bad Request."},
        {"bad calibration date", sample("errors/bad-calibration-date.xml"), 400, "Bad Request."},
        {"bad sweep date", sample("errors/bad-sweep-date.xml"), 400, "Bad Request."},
        {"no configuration", sample("errors/no-configuration.xml"), 500, "Internal Server Error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.document.empty());
        const auto answer = import(c.document);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        EXPECT_EQ(getJson("/tval/frames"), frames);
        EXPECT_EQ(getJson("/tval/zones"), zones);
    }
}
