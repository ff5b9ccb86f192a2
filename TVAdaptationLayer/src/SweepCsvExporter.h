#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ITovaImpedanceSweepHistoryAccessor.h"

namespace TVAL {

// Every stored impedance sweep as one table for a spreadsheet: a row per sweep, with the frame's and
// the channel's identifying texts beside the measured values. Works on the documents the adapter
// took under its model mutex; one exporter serves one request.
class SweepCsvExporter {
public:
    struct ChannelDocument {
        std::string id;
        nlohmann::json document;
    };
    struct FrameDocuments {
        nlohmann::json frame;  // null when the frame could not describe its device
        std::vector<ChannelDocument> channels;
    };

    SweepCsvExporter(ITovaImpedanceSweepHistoryAccessor& history, std::vector<FrameDocuments> frames);

    // "sep=," then the header line and a line per sweep; every line ends with a line feed.
    std::string build();

    using Formatter = std::function<std::string(const std::string&)>;
    // The member's text (a string's own, any other value's compact JSON) through `format`; the
    // default, unformatted, when the document has no such member.
    static std::string cellText(const nlohmann::json& document, const std::string& key, const std::string& fallback,
                                const Formatter& format = {});
    // " 20.0 25.0 31.5": each number after a space, fixed-point with one decimal.
    static std::string formatPointList(const std::vector<float>& numbers);

private:
    std::vector<std::string> sweepRow(const nlohmann::json& frame, const nlohmann::json& channel,
                                      const ImpedanceSweep& sweep) const;

    ITovaImpedanceSweepHistoryAccessor& history;
    std::vector<FrameDocuments> frames;
};

}  // namespace TVAL
