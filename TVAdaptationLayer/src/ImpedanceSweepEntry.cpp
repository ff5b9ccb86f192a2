#include "ImpedanceSweepEntry.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <boost/tokenizer.hpp>

#include "NumberConversion.h"

namespace TVAL {

const std::array<float, 148> sweepFrequencies = {
    21,    22,    23,    24,    25,    26,    27,    28,    30,    31,    33,    34,    36,    38,    39,
    41,    43,    45,    47,    49,    52,    53,    56,    59,    62,    65,    68,    70,    74,    77,
    81,    84,    89,    93,    98,    102,   107,   112,   117,   122,   128,   134,   141,   147,   154,
    161,   169,   176,   185,   193,   216,   225,   244,   253,   263,   272,   281,   300,   309,   328,
    338,   356,   375,   394,   413,   431,   450,   469,   488,   516,   534,   563,   591,   619,   647,
    675,   703,   741,   769,   806,   844,   891,   928,   975,   1022,  1069,  1116,  1172,  1219,  1275,
    1341,  1406,  1472,  1538,  1613,  1688,  1763,  1847,  1931,  2156,  2250,  2438,  2531,  2625,  2719,
    2813,  3000,  3094,  3281,  3375,  3563,  3750,  3938,  4125,  4313,  4500,  4688,  4875,  5156,  5344,
    5625,  5906,  6188,  6469,  6750,  7031,  7406,  7688,  8063,  8438,  8906,  9281,  9750,  10219, 10688,
    11156, 11719, 12188, 12750, 13406, 14063, 14719, 15375, 16125, 16875, 17625, 18469, 19313};

namespace {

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

const std::string& stringMember(const nlohmann::json& entry, const char* name)
{
    const auto& value = entry.at(name);
    if (!value.is_string()) throw std::invalid_argument(std::string(name) + " is not a string");
    return value.get_ref<const std::string&>();
}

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
    for (std::size_t i = 0; i < first.size() && i < second.size() && i < sweepFrequencies.size(); ++i) {
        const auto [resistance, phase] = point(first[i], second[i]);
        sweep.resistances.push_back(resistance);
        sweep.phases.push_back(phase);
        sweep.frequencies.push_back(sweepFrequencies[i]);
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
    if (entry.contains("dc_resistance")) {
        sweep.resistances.push_back(Common::stof32(stringMember(entry, "dc_resistance")));
        sweep.phases.push_back(0);
        sweep.frequencies.push_back(0);
    }
    if (entry.contains("reals") && entry.contains("imags")) {
        addPoints(sweep, numbers(stringMember(entry, "reals")), numbers(stringMember(entry, "imags")),
                  [](float re, float im) {
                      return std::pair<float, float>(std::sqrt(re * re + im * im),
                                                     static_cast<float>(std::atan2(im, re) * 180.0 / M_PI));
                  });
    } else if (entry.contains("resistances") && entry.contains("phases")) {
        addPoints(sweep, numbers(stringMember(entry, "resistances")), numbers(stringMember(entry, "phases")),
                  [](float resistance, float phase) { return std::pair<float, float>(resistance, phase); });
    }
    sweep.timestamp = Common::stoll64(stringMember(entry, "timestamp"));
    return sweep;
}

}  // namespace TVAL
