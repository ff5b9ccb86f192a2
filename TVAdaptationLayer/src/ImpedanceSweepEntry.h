#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ITovaImpedanceSweepHistoryAccessor.h"

namespace TVAL {

// The history entry of a sweep: every value a string, one decimal per number, frequencies left out.
nlohmann::json toSweepEntry(const std::string& channelId, const ImpedanceSweep& sweep);

// A sweep back from its entry, also from the older form ("dc_resistance", "reals" and "imags"). An
// entry that cannot be read (not an object, a member of another type, a number that does not convert)
// throws std::invalid_argument or std::out_of_range.
ImpedanceSweep fromSweepEntry(const nlohmann::json& entry);

}  // namespace TVAL
