/*
 * Identifies a property by the pair DefLevel and PropertyIndex, both zero by default; two IDs are
 * equal only when both numbers match.
 */
#pragma once

#include <cstdint>

#include "IJSONObject.h"

namespace OCAModel {

struct OcaPropertyID : Common::IJSONObject {
    OcaPropertyID() = default;
    OcaPropertyID(std::uint16_t defLevel, std::uint16_t propertyIndex) : DefLevel(defLevel), PropertyIndex(propertyIndex)
    {
    }

    bool operator==(const OcaPropertyID& other) const
    {
        return DefLevel == other.DefLevel && PropertyIndex == other.PropertyIndex;
    }

    std::uint16_t DefLevel = 0;
    std::uint16_t PropertyIndex = 0;
};

}  // namespace OCAModel
