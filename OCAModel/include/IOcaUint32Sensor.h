/*
 * Unsigned 32-bit sensor: one call fills the reading with its minimum and maximum.
 */
#pragma once

#include "IOcaSensor.h"
#include <cstdint>

namespace OCAModel {

class IOcaUint32Sensor : public IOcaSensor {
public:
    virtual OcaStatus GetReading(std::uint32_t& reading, std::uint32_t& minimum, std::uint32_t& maximum) = 0;

protected:
    using IOcaSensor::IOcaSensor;
};

}  // namespace OCAModel
