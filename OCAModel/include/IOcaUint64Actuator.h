/*
 * Unsigned 64-bit actuator: one call fills the setting with its minimum and maximum, and another
 * sets a new value.
 */
#pragma once

#include "IOcaActuator.h"
#include <cstdint>

namespace OCAModel {

class IOcaUint64Actuator : public IOcaActuator {
public:
    virtual OcaStatus GetSetting(std::uint64_t& setting, std::uint64_t& minimum, std::uint64_t& maximum) = 0;
    virtual OcaStatus SetSetting(std::uint64_t setting) = 0;

protected:
    using IOcaActuator::IOcaActuator;
};

}  // namespace OCAModel
