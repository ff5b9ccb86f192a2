/*
 * Converts impedance sweeps to and from their stored history entries. toSweepEntry writes the
 * timestamp and the resistance and phase lists as text. fromSweepEntry reads either resistances
 * with phases or reals with imaginary parts, and optionally a DC point before them. Each point
 * read gets its frequency from VeskImpedanceSweepFrequencies by position, so the frequencies never
 * need to be stored.
 */
#include "ImpedanceSweepEntry.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <boost/tokenizer.hpp>

#include "NumberConversion.h"
#include "VeskImpedanceSweepFrequencies.h"

namespace TVAL {

namespace {

// Joins the values with single spaces, each printed with one decimal, so that {8.04f, -12.36f}
// gives "8.0 -12.4" and an empty list gives "".
std::string oneDecimal(const std::vector<float>& values)
{
    std::string text;
    char buffer[64];
    for (const float value : values) {
        if (!text.empty()) text += ' ';
        std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(value));
        text += buffer;
    }
    return text;
}

// The reference points into `entry` and is valid only while `entry` lives. A missing member throws
// the JSON library's out_of_range error from at().
const std::string& stringMember(const nlohmann::json& entry, const char* name)
{
    const auto& value = entry.at(name);
    if (!value.is_string()) throw std::invalid_argument(std::string(name) + " is not a string");
    return value.get_ref<const std::string&>();
}

// Splits on spaces only. char_separator drops empty tokens, so "1.5  2" gives {1.5, 2}, but a tab
// stays inside its token and reaches stof32.
std::vector<float> numbers(const std::string& text)
{
    std::vector<float> values;
    for (const auto& token : boost::tokenizer<boost::char_separator<char>>(text, boost::char_separator<char>(" ")))
        values.push_back(Common::stof32(token));
    return values;
}

// Adds points with the table's frequencies, one per pair, until either list or the table ends.
template <typename Point>
void addPoints(ImpedanceSweep& sweep, const std::vector<float>& first, const std::vector<float>& second, Point point)
{
    const auto& grid = OCAModel::VeskImpedanceSweepFrequencies;
    // Stops at the shortest of the three lists: 5 reals, 3 imaginary parts and a longer table give
    // 3 points.
    for (std::size_t i = 0; i < first.size() && i < second.size() && i < grid.size(); ++i) {
        const auto [resistance, phase] = point(first[i], second[i]);
        sweep.resistances.push_back(resistance);
        sweep.phases.push_back(phase);
        sweep.frequencies.push_back(grid[i]);
    }
}

}  // namespace

nlohmann::json toSweepEntry(const std::string& channelId, const ImpedanceSweep& sweep)
{
    return {{"channel_id", channelId},
            {"timestamp", std::to_string(sweep.timestamp)},
            {"resistances", oneDecimal(sweep.resistances)},
            {"phases", oneDecimal(sweep.phases)}};
}

ImpedanceSweep fromSweepEntry(const nlohmann::json& entry)
{
    if (!entry.is_object()) throw std::invalid_argument("not an object");
    ImpedanceSweep sweep;
    // The DC point comes first, at frequency 0 with phase 0, so index 0 holds it whenever it is
    // present.
    if (entry.contains("dc_resistance")) {
        sweep.resistances.push_back(Common::stof32(stringMember(entry, "dc_resistance")));
        sweep.phases.push_back(0);
        sweep.frequencies.push_back(0);
    }
    if (entry.contains("reals") && entry.contains("imags")) {
        addPoints(sweep, numbers(stringMember(entry, "reals")), numbers(stringMember(entry, "imags")),
                  [](float re, float im) {
                      // Rectangular to polar: re = 3 and im = 4 give magnitude 5 and phase
                      // atan2(4, 3) ≈ 53.13 degrees.
                      return std::pair<float, float>(std::sqrt(re * re + im * im),
                                                     static_cast<float>(std::atan2(im, re) * 180.0 / M_PI));
                  });
    } else if (entry.contains("resistances") && entry.contains("phases")) {
        addPoints(sweep, numbers(stringMember(entry, "resistances")), numbers(stringMember(entry, "phases")),
                  [](float resistance, float phase) { return std::pair<float, float>(resistance, phase); });
    }
    // The timestamp is required and is read last, so an entry without it throws even after its
    // points were read.
    sweep.timestamp = Common::stoll64(stringMember(entry, "timestamp"));
    return sweep;
}

}  // namespace TVAL
