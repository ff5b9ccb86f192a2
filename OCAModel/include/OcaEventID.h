/*
 * Event identifier made of a definition level and an index within that level. Equality compares
 * both fields, and operator< gives a strict ordering, so the type can key ordered containers.
 */
#pragma once

#include <cstdint>
#include <tuple>

#include "IJSONObject.h"

namespace OCAModel {

struct OcaEventID : Common::IJSONObject {
    OcaEventID() = default;
    OcaEventID(std::uint16_t defLevel, std::uint16_t eventIndex) : DefLevel(defLevel), EventIndex(eventIndex) {}

    bool operator==(const OcaEventID& other) const
    {
        return DefLevel == other.DefLevel && EventIndex == other.EventIndex;
    }
    bool operator<(const OcaEventID& other) const
    {
        // std::tie compares the level first and the index only on a tie: {1, 5} < {2, 0}, and {1,
        // 1} < {1, 2}.
        return std::tie(DefLevel, EventIndex) < std::tie(other.DefLevel, other.EventIndex);
    }

    std::uint16_t DefLevel = 0;
    std::uint16_t EventIndex = 0;
};

}  // namespace OCAModel
