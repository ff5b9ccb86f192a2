/*
 * Builds one CSV text from the frame and channel documents given to the constructor and from the
 * history's sweeps grouped by channel id. build writes the "sep=," line and the header. It then
 * walks frames and their channels in the given order and writes one line per stored sweep of each
 * channel. sweepRow fills the identifying cells through cellText and the measurement cells from
 * the sweep. Every cell is quoted. A channel without sweeps gives no line, and a sweep whose
 * channel id appears in no document is not written.
 */
#include "SweepCsvExporter.h"

#include <cstdio>
#include <cstdint>
#include <stdexcept>
#include <ctime>
#include <utility>

#include "JsonBody.h"
#include "NumberConversion.h"

namespace TVAL {
namespace {

// Seventeen columns. A full sweep row fills all of them, while a row for a sweep missing its data
// lists fills only the first eleven.
const std::vector<std::string> headerRow{"Serial Number",
                                         "Frame ID",
                                         "Model",
                                         "Frame Name",
                                         "Placement",
                                         "Tags",
                                         "Zone",
                                         "Module Name",
                                         "DSP Channel Name",
                                         "Power Channel Name",
                                         "Power Channel Number",
                                         "Date",
                                         "Time",
                                         "DC Resistance",
                                         "Frequency",
                                         "Impedance Magnitude",
                                         "Impedance Phase"};

// "%.1f" rounds to one decimal, so 31.46f gives "31.5". The largest float needs 39 integer digits,
// which leaves the 64-character buffer room to spare.
std::string oneDecimal(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
    return text;
}

// The channel number shown to people counts from 1; a text that does not begin with a number in
// range gives an empty cell.
std::string channelNumber(const std::string& text)
{
    try {
        return std::to_string(static_cast<std::int64_t>(Common::stol32(text)) + 1);
    } catch (const std::invalid_argument&) {
        return {};
    } catch (const std::out_of_range&) {
        return {};
    }
}

// Joins room, rack and position with dots and skips empty parts, so {"room":"A","position":"3"}
// gives "A.3". A part that is not a string appears as compact JSON, so a rack of 2 gives "2".
std::string placement(const nlohmann::json& frame)
{
    std::string result;
    for (const char* key : {"room", "rack", "position"}) {
        const auto part = SweepCsvExporter::cellText(frame, key, "");
        if (part.empty()) continue;
        if (!result.empty()) result += '.';
        result += part;
    }
    return result;
}

// The time is converted in the process's local time zone. A conversion failure gives an empty
// cell, and so does text longer than the buffer, because strftime then returns 0.
std::string localTime(std::int64_t seconds, const char* format)
{
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return {};
    char text[64];
    return std::string(text, std::strftime(text, sizeof text, format, &local));
}

// RFC 4180: a quote inside a cell is doubled, so a name holding one keeps the table's columns.
void appendCell(std::string& out, const std::string& cell)
{
    // For example, He said "hi" is written as "He said ""hi""", with the surrounding quotes added
    // even to empty or numeric cells.
    out += '"';
    for (const char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void appendLine(std::string& out, const std::vector<std::string>& row)
{
    // Commas go only between cells, and each line ends with a line feed alone.
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ',';
        appendCell(out, row[i]);
    }
    out += '\n';
}

}  // namespace

SweepCsvExporter::SweepCsvExporter(ITovaImpedanceSweepHistoryAccessor& history, std::vector<FrameDocuments> frames)
    : history(history), frames(std::move(frames))
{
}

std::string SweepCsvExporter::cellText(const nlohmann::json& document, const std::string& key,
                                       const std::string& fallback, const Formatter& format)
{
    // A null frame document, kept when the frame could not describe its device, lands here, so its
    // cells show the fallbacks such as "N/A" and "Unknown".
    if (!document.is_object()) return fallback;
    const auto it = document.find(key);
    if (it == document.end()) return fallback;
    // For example, {"rack":2} gives "2" and {"tags":["a"]} gives ["a"]; the formatter sees only
    // found members.
    const std::string text = it->is_string() ? it->get<std::string>() : dumpJson(*it);
    return format ? format(text) : text;
}

std::string SweepCsvExporter::formatPointList(const std::vector<float>& numbers)
{
    std::string text;
    // A leading space comes before every number, so {20, 25} gives " 20.0 25.0" and an empty list
    // gives "".
    for (const float number : numbers) text += ' ' + oneDecimal(number);
    return text;
}

std::vector<std::string> SweepCsvExporter::sweepRow(const nlohmann::json& frame, const nlohmann::json& channel,
                                                    const ImpedanceSweep& sweep) const
{
    std::vector<std::string> row{cellText(frame, "serial_number", "N/A"),
                                 cellText(frame, "device_id", "N/A"),
                                 cellText(frame, "model_name", "Unknown"),
                                 cellText(frame, "name", ""),
                                 placement(frame),
                                 cellText(channel, "tags", ""),
                                 cellText(channel, "zone", ""),
                                 cellText(channel, "mod_label", "N/A"),
                                 cellText(channel, "dsp_label", ""),
                                 cellText(channel, "name", ""),
                                 cellText(channel, "channel_id", "", channelNumber)};
    // A sweep missing any of its three lists gives only the eleven identifying cells, and its date
    // and time are left out too.
    if (sweep.resistances.empty() || sweep.phases.empty() || sweep.frequencies.empty()) return row;
    // Each list's first point is dropped, and the first resistance becomes the DC Resistance cell
    // instead. With resistances {6.2, 8.0, 8.5} the row gets "6.2" and " 8.0 8.5". This is only
    // reached with non-empty lists, so begin() + 1 stays in range. The three lists are written as
    // they are, even when their lengths differ.
    const auto fromSecond = [](const std::vector<float>& points) {
        return std::vector<float>(points.begin() + 1, points.end());
    };
    // Date and time come from the same stored timestamp, in seconds, formatted separately.
    row.push_back(localTime(sweep.timestamp, "%Y-%m-%d"));
    row.push_back(localTime(sweep.timestamp, "%H:%M:%S"));
    row.push_back(oneDecimal(sweep.resistances.front()));
    row.push_back(formatPointList(fromSecond(sweep.frequencies)));
    row.push_back(formatPointList(fromSecond(sweep.resistances)));
    row.push_back(formatPointList(fromSecond(sweep.phases)));
    return row;
}

std::string SweepCsvExporter::build()
{
    std::string out = "sep=,\n";
    appendLine(out, headerRow);
    // One pass over the history: asking it per channel would read it once for every channel.
    const auto sweeps = history.getSweepsByChannel();
    for (const auto& frame : frames) {
        for (const auto& channel : frame.channels) {
            // Sweeps are matched by the channel's id text; a channel absent from the history is
            // skipped.
            const auto found = sweeps.find(channel.id);
            if (found == sweeps.end()) continue;
            for (const auto& sweep : found->second) appendLine(out, sweepRow(frame.frame, channel.document, sweep));
        }
    }
    return out;
}

}  // namespace TVAL
