// Projects of the user interface's release 1.3: the conversion into what a project recall asks for,
// over the hand-written samples of tests/data/legacy.

#include "TovaXMLProjectDataProvider.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "KorvoIDGenerator.h"
#include "ProjectStoreRecallException.h"

using namespace TVAL;
using Common::ProjectStoreRecallException;
using nlohmann::json;

namespace {

// KORVO_SOURCE_DIR is a compile-time macro, so the samples are read from the source tree wherever
// the tests run.
const std::filesystem::path samples = std::filesystem::path(KORVO_SOURCE_DIR) / "tests" / "data" / "legacy";

std::string readSample(const std::filesystem::path& path)
{
    // Binary mode keeps the sample's bytes as they are. A missing file gives an empty string,
    // which the refusal test asserts against.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process's time zone for one test; the former one afterwards.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        // The former value is copied because setenv may invalidate the pointer getenv returned.
        if (const char* current = std::getenv("TZ")) former = current;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone()
    {
        // A zone that was unset is unset again, not set to an empty string.
        former ? setenv("TZ", former->c_str(), 1) : unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> former;
};

// Central European time with its daylight-saving rules, written out so that no zone database is needed.
constexpr const char* CentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// The model data and the device list key frames by this text of the device id made from the unique
// id.
std::string keyOf(const std::string& uniqueId)
{
    return Common::KorvoIDGenerator::toString(Common::KorvoIDGenerator::generateDeviceId(uniqueId));
}

json layerSettings(TovaXMLProjectDataProvider& provider)
{
    // The layer's settings are JSON whose tval and configuration members are strings holding
    // further documents.
    const auto bytes = provider.getComponentSettings("TVAdaptationLayer");
    return json::parse(bytes.begin(), bytes.end());
}

struct Record {
    std::uint32_t offset = 0;
    std::string header;
    std::string frame;
};

Record split(const std::vector<std::uint8_t>& bytes)
{
    Record r;
    // The first four bytes hold the header's end offset, little-endian and counted from the
    // record's start. The header lies between them and the offset, and the frame text follows it.
    r.offset = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    r.header.assign(bytes.begin() + 4, bytes.begin() + r.offset);
    r.frame.assign(bytes.begin() + r.offset, bytes.end());
    return r;
}

std::string failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ProjectStoreRecallException& e) {
        return "recall: " + e.details();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "no failure";
}

}  // namespace

TEST(LegacyFrameId, HexHalvesOfAtMostThirtyTwoBits)
{
    struct Case {
        std::string text;
        std::optional<std::uint64_t> id;  // none: refused
    };
    // Each half has at most eight hex digits and becomes one 32-bit half. For 1A:2B, 0x1A shifted
    // left by 32 is 111669149696, and adding 0x2B, which is 43, gives 111669149739. An empty text
    // gives 0.
    const Case cases[] = {
        {"", 0},
        {"0:0", 0},
        {"1A:2B", 111669149739ull},
        {"1a:2b", 111669149739ull},
        {"00000001:0000abcd", 0x10000abcdull},
        {"FFFFFFFF:FFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
        {std::string("1A:2B\0junk", 10), 111669149739ull},  // read up to the first NUL
        {"1A-2B", std::nullopt},
        {"G1:2", std::nullopt},
        {"1:2:3", std::nullopt},
        {":1", std::nullopt},
        {"1:", std::nullopt},
        {" 1:2", std::nullopt},
        {"+1:2", std::nullopt},
        // Wider halves would overlap: 100000000:1 and 0:1 would be the same frame.
        {"100000000:1", std::nullopt},
        {"1:100000000", std::nullopt},
        {"FFFFFFFFFFFFFFFFFF:1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.id) {
            EXPECT_EQ(TovaXMLProjectDataProvider::parseFrameId(c.text), *c.id);
        } else {
            // Every refusal is a recall exception with this one message.
            EXPECT_EQ(failureOf([&] { TovaXMLProjectDataProvider::parseFrameId(c.text); }),
                      "recall: FrameID could not be parsed.");
        }
    }
}

TEST(LegacyDates, LocalTimeUnderTheRulesOfItsOwnDate)
{
    {
        TimeZone zone("XYZ-1");  // one hour ahead of UTC, no daylight saving
        // Noon local time at one hour ahead is 11:00 UTC on 2020-01-01, epoch 1577876400.
        EXPECT_EQ(TovaXMLProjectDataProvider::localTimeToEpoch("2020-01-01T12:00:00"), 1577876400);
    }
    TimeZone zone(CentralEurope);
    // Winter is one hour ahead, summer two: each date under its own rule, whatever today's is.
    EXPECT_EQ(TovaXMLProjectDataProvider::localTimeToEpoch("2026-01-15T10:00:00"), 1768467600);
    // 10:00 in July under summer time is 08:00 UTC, two hours earlier rather than one.
    EXPECT_EQ(TovaXMLProjectDataProvider::localTimeToEpoch("2026-07-15T10:00:00"), 1784102400);
    // Fractional seconds are read and dropped, not rounded, so .999 gives the same second.
    EXPECT_EQ(TovaXMLProjectDataProvider::localTimeToEpoch("2026-07-15T10:00:00.999"), 1784102400);
    // A space instead of T, a zone suffix, a trailing dot without digits, a date alone or an
    // invalid month are each refused with invalid_argument.
    for (const std::string text : {"yesterday", "2026-13-01T00:00:00", "2026-01-15 10:00:00", "2026-01-15T10:00:00Z",
                                   "2026-01-15T10:00:00.", "2026-01-15"}) {
        EXPECT_THROW(TovaXMLProjectDataProvider::localTimeToEpoch(text), std::invalid_argument) << text;
    }
}

TEST(LegacyImport, NormalProjectBecomesTheLayersDataTheDevicesAndTheirRecords)
{
    TimeZone zone(CentralEurope);
    // The whole document is read at construction, and the getters below return what that produced.
    TovaXMLProjectDataProvider provider(readSample(samples / "normal.xml"));

    const auto header = provider.getHeader();
    EXPECT_EQ(header.name, "Main Stage");
    EXPECT_EQ(header.description, "Imported from Tova 1.3");
    EXPECT_EQ(header.owner, "");
    // The header carries only the project name here; owner and timestamp stay empty.
    EXPECT_EQ(header.timestamp, "");
    EXPECT_EQ(header.version, "0");
    EXPECT_EQ(provider.getComponentNames(), (std::vector<std::string>{"TVAdaptationLayer", "vesk"}));
    const auto vesk = provider.getComponentSettings("vesk");
    EXPECT_EQ(std::string(vesk.begin(), vesk.end()), R"({"vesk_feature_set":"tova"})");
    // A component name other than the two listed is a recall failure.
    EXPECT_EQ(failureOf([&] { provider.getComponentSettings("tval"); }), "recall: Unrecognized component name.");

    // The configuration keeps everything but frames and channels, sweep times as seconds.
    const auto settings = layerSettings(provider);
    EXPECT_EQ(settings["version"], 1);
    const std::string configuration = settings["configuration"];
    // The configuration is XML text that starts with a declaration, and zones and the project name
    // stay in it.
    EXPECT_EQ(configuration.rfind(R"(<?xml version="1.0" encoding="utf-8"?>)", 0), 0u) << configuration;
    EXPECT_NE(configuration.find("<zone><id>1</id><name>Front fill</name></zone>"), std::string::npos);
    EXPECT_NE(configuration.find("<project>Main Stage</project>"), std::string::npos);
    // Sweep dates become epoch seconds in the test's zone, so 2026-01-15 10:00 CET is 1768467600.
    EXPECT_NE(configuration.find("<timestamp>1768467600</timestamp>"), std::string::npos);
    EXPECT_NE(configuration.find("<timestamp>1784102400</timestamp>"), std::string::npos);
    // Frames and channels leave the configuration and move to the model data.
    EXPECT_EQ(configuration.find("<frames>"), std::string::npos);
    EXPECT_EQ(configuration.find("<channel>"), std::string::npos);

    // The frames as model data, by device id; each names its channel documents in its list's order.
    const auto model = json::parse(settings["tval"].get<std::string>());
    ASSERT_EQ(model.size(), 3u);
    // The unique id of a real frame is the decimal text of its numeric frame id, which the record
    // header below carries as a number.
    const auto& live = model.at(keyOf("111669149739"));
    EXPECT_EQ(live["id"], "12");
    EXPECT_EQ(live["unique_id"], "111669149739");
    EXPECT_EQ(live["room"], "Hall");
    EXPECT_EQ(live["position"], json({{"x", "3"}, {"y", "7"}}));
    std::vector<std::string> ids;
    for (const auto& channel : live["channels"]) ids.push_back(channel["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"21", "22", "23", "24"}));
    EXPECT_EQ(live["channels"][0]["last_calibrated"], "2026-01-15T10:00:00");  // the model data keeps the text
    // The second real frame is keyed by the decimal text of 0x10000abcd.
    EXPECT_EQ(model.at(keyOf(std::to_string(0x10000abcdull)))["channels"].size(), 2u);
    std::string virtualKey;
    // A frame without a usable frame id gets a generated unique id starting with VIRTUAL_; it is
    // found here by its id 13.
    for (const auto& [key, frame] : model.items()) {
        if (frame["id"] == "13") virtualKey = key;
    }
    ASSERT_FALSE(virtualKey.empty());
    const std::string virtualUid = model[virtualKey]["unique_id"];
    EXPECT_EQ(virtualUid.rfind("VIRTUAL_", 0), 0u) << virtualUid;
    EXPECT_EQ(virtualKey, keyOf(virtualUid));

    // One device per frame, in key order, typed by the model map.
    const auto devices = provider.getDevices();
    ASSERT_EQ(devices.size(), 3u);
    // getDevices is ordered by the text of the device ids.
    for (std::size_t i = 1; i < devices.size(); ++i) {
        EXPECT_LT(Common::KorvoIDGenerator::toString(devices[i - 1].deviceId),
                  Common::KorvoIDGenerator::toString(devices[i].deviceId));
    }
    for (const auto& device : devices) {
        const auto key = Common::KorvoIDGenerator::toString(device.deviceId);
        // Only the first real frame has model KA-M4, and the other two are KA-108.
        EXPECT_EQ(device.typeId, key == keyOf("111669149739") ? "KA-M4" : "KA-108");

        // The record: offset, header, frame text; the header's members in key order.
        const auto record = split(provider.getDeviceSettings(device));
        // The offset also counts the four length bytes.
        EXPECT_EQ(record.offset, 4 + record.header.size());
        const auto frame = json::parse(record.frame);
        const auto headerJson = json::parse(record.header);
        // The header is compact JSON with sorted keys, so parsing and dumping it again gives the
        // same text.
        EXPECT_EQ(record.header, headerJson.dump());
        // data_size is the length of the frame text in bytes, written as a string.
        EXPECT_EQ(headerJson["data_size"], std::to_string(record.frame.size()));
        EXPECT_EQ(headerJson["format"], "TOVA_LEGACY_JSON");
        EXPECT_EQ(headerJson["type_id"], device.typeId);
        EXPECT_EQ(headerJson["unique_id"], model[key]["unique_id"]);
        EXPECT_EQ(headerJson["version"], "0");
        EXPECT_EQ(frame["name"], model[key]["name"]);
        if (key == keyOf("111669149739")) {
            EXPECT_EQ(headerJson["frame_id"], 111669149739ull);
            // In the record, calibration dates become epoch seconds as strings, while an empty
            // date stays empty.
            EXPECT_EQ(frame["channels"][0]["last_calibrated"], "1768467600");
            EXPECT_EQ(frame["channels"][1]["last_calibrated"], "");
        }
        if (key == virtualKey) {
            // A virtual frame's header carries frame id 0.
            EXPECT_EQ(headerJson["frame_id"], 0u);
        }
    }
    Common::IProjectDataProvider::DeviceEntry stranger{"KA-M4", Common::KorvoIDGenerator::generateDeviceId("stranger")};
    // A device that the project does not hold is a recall failure.
    EXPECT_EQ(failureOf([&] { provider.getDeviceSettings(stranger); }), "recall: Frame key not found in TVAL");
}

TEST(LegacyImport, EdgeCasesOfTheEdgeSample)
{
    TimeZone zone(CentralEurope);
    const auto text = readSample(samples / "edge.xml");
    TovaXMLProjectDataProvider provider(text);
    const auto settings = layerSettings(provider);
    EXPECT_EQ(provider.getHeader().name, "");
    const auto model = json::parse(settings["tval"].get<std::string>());
    ASSERT_EQ(model.size(), 3u);

    // 0:1F and 0:1f are one amplifier: the later frame, in another letter case of "dazezo", stays.
    const auto& kept = model.at(keyOf("31"));
    EXPECT_EQ(kept["id"], "6");
    EXPECT_EQ(kept["frame_type"], "Dazezo");
    // XML attributes and comments survive as <xmlattr> and <xmlcomment> members, and an element
    // with only attributes becomes an object holding them.
    EXPECT_EQ(kept["<xmlattr>"], json({{"revision", "2"}}));
    EXPECT_EQ(kept["<xmlcomment>"], " the later frame of device 0:1F ");
    EXPECT_EQ(kept["name"], json({{"<xmlattr>", {{"note", "kept"}}}}));
    // "2 1": the first channel with id 2 is the one taken.
    ASSERT_EQ(kept["channels"].size(), 2u);
    EXPECT_EQ(kept["channels"][0]["name"], "Two");
    EXPECT_EQ(kept["channels"][1]["name"], "One");

    // Two virtual frames: 0:0 counts as none; their counters follow each other; channel 1 is in two frames.
    std::vector<std::string> virtualUids;
    for (const auto& [key, frame] : model.items()) {
        // In this sample every frame except the kept real one is virtual.
        if (frame["unique_id"] != "31") virtualUids.push_back(frame["unique_id"]);
        if (frame["id"] == "7") {
            EXPECT_EQ(frame["channels"], json::array());
        } else if (frame["id"] == "8") {
            EXPECT_EQ(frame["channels"][0]["name"], "One");
        }
    }
    ASSERT_EQ(virtualUids.size(), 2u);
    // The counter sits between the eight characters of the VIRTUAL_ prefix and the next
    // underscore.
    const auto counter = [](const std::string& uid) { return std::stoull(uid.substr(8, uid.find('_', 8) - 8)); };
    const auto first = std::min(counter(virtualUids[0]), counter(virtualUids[1]));
    // Frames imported together get consecutive counters.
    EXPECT_EQ(std::max(counter(virtualUids[0]), counter(virtualUids[1])), first + 1);

    // Fractions of a second are dropped.
    EXPECT_NE(settings["configuration"].get<std::string>().find("<timestamp>1769931015</timestamp>"), std::string::npos);
    for (const auto& device : provider.getDevices()) {
        if (Common::KorvoIDGenerator::toString(device.deviceId) != keyOf("31")) continue;
        const auto frame = json::parse(split(provider.getDeviceSettings(device)).frame);
        // The record's calibration date drops its fraction in the same way.
        EXPECT_EQ(frame["channels"][1]["last_calibrated"], "1769931015");
    }
    // Another import of the same document makes new virtual ids.
    const auto again = json::parse(layerSettings(*std::make_unique<TovaXMLProjectDataProvider>(text))["tval"].get<std::string>());
    for (const auto& [key, frame] : again.items()) {
        if (frame["unique_id"] == "31") continue;
        EXPECT_FALSE(model.contains(key)) << frame["unique_id"];
    }
}

TEST(LegacyImport, EveryRefusedDocumentIsRefusedAtConstruction)
{
    struct Case {
        const char* file;
        std::string failure;
    };
    // Failures the importer detects come as recall exceptions. Missing members surface as the JSON
    // library's own type errors, and bad dates and a missing configuration as other exceptions.
    const Case cases[] = {
        {"not-xml.xml", "recall: Unable to parse xml file during import."},
        {"dazezo.xml", "recall: Dazezo frames are no longer supported. Use an older Tova (1.3.x) to open file"},
        {"frame-id-not-hex.xml", "recall: FrameID could not be parsed."},
        {"frame-id-wider-than-32-bits.xml", "recall: FrameID could not be parsed."},
        {"channel-not-found.xml", "recall: Unable to find channel with ID."},
        {"unknown-model.xml", "recall: Unknown device model in imported frame."},
        {"missing-model.xml", "recall: Unknown device model in imported frame."},
        {"missing-frame-type.xml", "other: [json.exception.type_error.302] type must be string, but is null"},
        {"missing-channel-list.xml", "other: [json.exception.type_error.302] type must be string, but is null"},
        {"bad-calibration-date.xml", "other: Invalid date and time 'yesterday'."},
        {"bad-sweep-date.xml", "other: Invalid date and time '2026-13-01T00:00:00'."},
        {"no-configuration.xml", "other: No such node (configuration)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto text = readSample(samples / "errors" / c.file);
        // An empty text means the sample file is missing, which would otherwise pass for a parse
        // failure.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(failureOf([&] { TovaXMLProjectDataProvider provider(text); }), c.failure);
    }
    // Nesting deeper than the reader can take is unparsable, not a crash.
    std::string deep = "<configuration>";
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    for (int i = 0; i < 100000; ++i) deep += "</a>";
    deep += "</configuration>";
    EXPECT_EQ(failureOf([&] { TovaXMLProjectDataProvider provider(deep); }),
              "recall: Unable to parse xml file during import.");
    // A frame element with text only is no document: the JSON library's own error.
    EXPECT_EQ(failureOf([] { TovaXMLProjectDataProvider provider("<configuration><frames><frame>x</frame></frames></configuration>"); }),
              "other: [json.exception.type_error.305] cannot use operator[] with a string argument with string");
}

TEST(LegacyImport, NoFramesGiveNoDevicesAndEmptyModelData)
{
    // Neither an absent nor an empty frames element is an error.
    for (const std::string text : {"<configuration><zones><zone><id>1</id></zone></zones></configuration>",
                                   "<configuration><frames/><zones><zone><id>1</id></zone></zones></configuration>"}) {
        TovaXMLProjectDataProvider provider(text);
        EXPECT_TRUE(provider.getDevices().empty());
        const auto settings = layerSettings(provider);
        // Without frames the model data is an empty string, not an empty JSON object.
        EXPECT_EQ(settings["tval"], "");
        EXPECT_NE(settings["configuration"].get<std::string>().find("<zones><zone><id>1</id></zone></zones>"),
                  std::string::npos);
    }
}
