/*
 * Signed 32-bit actuator: one call reads the setting with its minimum and maximum, and another
 * sets a new value.
 */
#pragma once

#include "IOcaActuator.h"
#include <cstdint>

namespace OCAModel {

class IOcaInt32Actuator : public IOcaActuator {
public:
    virtual OcaStatus GetSetting(std::int32_t& setting, std::int32_t& minimum, std::int32_t& maximum) = 0;
    virtual OcaStatus SetSetting(std::int32_t setting) = 0;

protected:
    using IOcaActuator::IOcaActuator;
};

}  // namespace OCAModel
