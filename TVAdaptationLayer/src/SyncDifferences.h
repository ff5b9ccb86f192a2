#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace TVAL {

class ITVALChannel;
class ITVALFrame;

// What differs between a frame as the project holds it and the same amplifier as it is live, shown
// to the user before choosing a side. Only writable values give rows: a row is
// [device id, "frame" or "channel", member, project text, device text, then two names or labels and two
// ids or names]. `result` is null until the first row makes it an array.
void frameDifferences(nlohmann::json& result, ITVALFrame& projectFrame, ITVALFrame& deviceFrame);
void channelDifferences(const nlohmann::json& projectFrameJson, const nlohmann::json& deviceFrameJson,
                        nlohmann::json& result, ITVALChannel& projectChannel, ITVALChannel& deviceChannel);
// Appends the two display texts of a difference to `row` when it is shown.
bool displayedDifference(const nlohmann::json& operation, const nlohmann::json& projectValue,
                         const nlohmann::json& deviceValue, nlohmann::json& row);
// The display text of {key: value} as getPropertyJson gives it.
std::string displayValue(const nlohmann::json& value);

}  // namespace TVAL
