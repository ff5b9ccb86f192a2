/*
 * Unsigned 16-bit sensor: one call fills the reading with its minimum and maximum.
 */
#pragma once

#include "IOcaSensor.h"
#include <cstdint>

namespace OCAModel {

class IOcaUint16Sensor : public IOcaSensor {
public:
    virtual OcaStatus GetReading(std::uint16_t& reading, std::uint16_t& minimum, std::uint16_t& maximum) = 0;

protected:
    using IOcaSensor::IOcaSensor;
};

}  // namespace OCAModel
