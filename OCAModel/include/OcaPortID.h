/*
 * Identifies a port within its owner by mode and index; two IDs are equal only when both fields
 * match.
 */
#pragma once

#include <cstdint>

#include "IJSONObject.h"

namespace OCAModel {

struct OcaPortID : Common::IJSONObject {
    OcaPortID() = default;
    OcaPortID(std::uint8_t mode, std::uint16_t index) : Mode(mode), Index(index) {}

    bool operator==(const OcaPortID& other) const { return Mode == other.Mode && Index == other.Index; }

    std::uint8_t Mode = 0;  // AES70 port mode
    std::uint16_t Index = 0;
};

}  // namespace OCAModel
