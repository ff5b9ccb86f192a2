/*
 * Tests the CSV that SweepCsvExporter builds from an impedance sweep history and per-frame
 * documents: a separator line, a fixed header, then one row for each stored sweep of each listed
 * channel. A fake history keeps sweeps by channel id in a map. A fixture pins the process time
 * zone to UTC so that the dates and times in rows are predictable. Frame and channel documents are
 * JSON whose members fill the identity cells, and missing members fall back to defaults.
 */
#include "SweepCsvExporter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>

using nlohmann::json;
using TVAL::ImpedanceSweep;
using TVAL::SweepCsvExporter;

namespace {

// Keeps sweeps in memory by channel id; getSweeps on an unknown channel inserts an empty list
// through operator[].
class FakeSweepHistory final : public TVAL::ITovaImpedanceSweepHistoryAccessor {
public:
    void addSweep(const std::string& channelId, const ImpedanceSweep& sweep) override { sweeps[channelId].push_back(sweep); }
    std::vector<ImpedanceSweep> getSweeps(const std::string& channelId) override { return sweeps[channelId]; }
    std::map<std::string, std::vector<ImpedanceSweep>> getSweepsByChannel() override { return sweeps; }
    std::map<std::string, std::vector<ImpedanceSweep>> sweeps;
};

const std::string headerLine =
    R"("Serial Number","Frame ID","Model","Frame Name","Placement","Tags","Zone","Module Name","DSP Channel Name",)"
    R"("Power Channel Name","Power Channel Number","Date","Time","DC Resistance","Frequency","Impedance Magnitude",)"
    R"("Impedance Phase")";

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline, so the trailing newline does not produce an empty last line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Dates in the rows are local time: the tests fix the zone.
class SweepCsv : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied because setenv may invalidate the pointer getenv returned.
        const char* zone = std::getenv("TZ");
        if (zone) savedZone = zone;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override
    {
        // A TZ that was unset is restored as unset rather than as an empty value, which tzset
        // would read as a zone.
        if (savedZone) {
            ::setenv("TZ", savedZone->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

    std::string build(std::vector<SweepCsvExporter::FrameDocuments> frames)
    {
        // Builds a new exporter for each call, over the fixture's history.
        return SweepCsvExporter(history, std::move(frames)).build();
    }

    FakeSweepHistory history;
    std::optional<std::string> savedZone;
};

// Three points with the time 1700000000, which the UTC fixture shows as 2023-11-14 22:13:20.
const ImpedanceSweep measured{{7.96f, 8.04f, 8.25f}, {0.0f, 12.5f, -3.14f}, {0.0f, 20.0f, 25.04f}, 1700000000};

}  // namespace

TEST_F(SweepCsv, WithoutSweepsTheTableIsTheSeparatorLineAndTheHeader)
{
    const std::string empty = "sep=,\n" + headerLine + "\n";
    EXPECT_EQ(build({}), empty);
    // A listed channel id that has no sweeps in the history adds no row.
    EXPECT_EQ(build({{json{{"serial_number", "1"}}, {{"5", json::object()}}}}), empty) << "a channel without sweeps";
}

TEST_F(SweepCsv, ARowPerSweepWithTheFramesAndChannelsTexts)
{
    history.addSweep("5", measured);
    history.addSweep("5", {{1.0f}, {2.0f}, {}, 1700000060});  // no frequencies: the row ends after cell 11
    const json frame = {{"serial_number", "4711"}, {"device_id", "VSK-1"}, {"model_name", "KA-M4"}, {"name", "Left"},
                        {"room", "Hall"}, {"rack", ""}, {"position", "3"}};
    const json channel = {{"tags", {"a", "b"}}, {"zone", 2}, {"mod_label", "M"}, {"dsp_label", "D"},
                          {"name", "Say \"hi\""}, {"channel_id", "7"}};
    const auto lines = linesOf(build({{frame, {{"5", channel}}}}));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "sep=,");
    EXPECT_EQ(lines[1], headerLine);
    // Placement joins room, rack and position with dots and skips the empty rack. Tags are their
    // JSON text with quotes doubled, and the numeric zone becomes text. The power channel number
    // is channel_id plus one, so 7 gives 8.
    const std::string identity = R"("4711","VSK-1","KA-M4","Left","Hall.3","[""a"",""b""]","2","M","D","Say ""hi""","8")";
    // The first point's magnitude, 7.96, becomes the DC resistance 8.0. The lists carry only the
    // later points, each after a space with one decimal.
    EXPECT_EQ(lines[2], identity + R"(,"2023-11-14","22:13:20","8.0"," 20.0 25.0"," 8.0 8.2"," 12.5 -3.1")");
    EXPECT_EQ(lines[3], identity);
}

TEST_F(SweepCsv, DefaultsPlacementsAndChannelNumbers)
{
    history.addSweep("1", {});
    const auto identityOf = [&](const json& frame, const json& channel) {
        // The history is reset so that exactly one empty sweep, without frequencies, makes the
        // single row at index 2.
        history.sweeps.clear();
        history.addSweep("1", {});
        return linesOf(build({{frame, {{"1", channel}}}})).at(2);
    };
    // Missing members fall back to N/A, Unknown or an empty cell, depending on the column.
    EXPECT_EQ(identityOf(nullptr, json::object()), R"("N/A","N/A","Unknown","","","","","N/A","","","")")
        << "a frame that could not describe its device";
    const std::vector<std::pair<json, std::string>> placements = {
        {{{"room", "Hall"}, {"rack", "R1"}, {"position", "3"}}, "Hall.R1.3"},
        {{{"rack", "R1"}, {"position", "3"}}, "R1.3"},
        {{{"room", "Hall"}, {"rack", "R1"}}, "Hall.R1"},
        {{{"room", ""}, {"rack", ""}, {"position", ""}}, ""},
    };
    for (const auto& [frame, placement] : placements) {
        EXPECT_EQ(identityOf(frame, json::object()), R"("N/A","N/A","Unknown","",")" + placement + R"(","","","N/A","","","")")
            << frame.dump();
    }
    // The channel number reads channel_id like std::stoi, skipping leading spaces and trailing
    // text, and adds one. A JSON number is accepted as well, while unreadable, out-of-range or
    // null ids leave the cell empty.
    const std::vector<std::pair<json, std::string>> numbers = {
        {"0", "1"}, {"7", "8"}, {" 12x", "13"}, {"-3", "-2"}, {"x", ""}, {"99999999999", ""}, {nullptr, ""}, {3, "4"},
    };
    for (const auto& [id, number] : numbers) {
        EXPECT_EQ(identityOf(json::object(), {{"channel_id", id}}),
                  R"("N/A","N/A","Unknown","","","","","N/A","","",")" + number + R"(")")
            << id.dump();
    }
}

TEST(SweepCsvPoints, EachAfterASpaceWithOneDecimal)
{
    // 25.04 rounds to 25.0, and an empty list gives an empty string, not a lone space.
    EXPECT_EQ(SweepCsvExporter::formatPointList({20.0f, 25.04f, 31.5f}), " 20.0 25.0 31.5");
    EXPECT_EQ(SweepCsvExporter::formatPointList({}), "");
}
