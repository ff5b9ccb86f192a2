/*
 * Unsigned 8-bit sensor: one call fills the reading with its minimum and maximum.
 */
#pragma once

#include "IOcaSensor.h"
#include <cstdint>

namespace OCAModel {

class IOcaUint8Sensor : public IOcaSensor {
public:
    virtual OcaStatus GetReading(std::uint8_t& reading, std::uint8_t& minimum, std::uint8_t& maximum) = 0;

protected:
    using IOcaSensor::IOcaSensor;
};

}  // namespace OCAModel
