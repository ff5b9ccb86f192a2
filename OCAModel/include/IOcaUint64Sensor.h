/*
 * Unsigned 64-bit sensor: one call fills the reading with its minimum and maximum.
 */
#pragma once

#include "IOcaSensor.h"
#include <cstdint>

namespace OCAModel {

class IOcaUint64Sensor : public IOcaSensor {
public:
    virtual OcaStatus GetReading(std::uint64_t& reading, std::uint64_t& minimum, std::uint64_t& maximum) = 0;

protected:
    using IOcaSensor::IOcaSensor;
};

}  // namespace OCAModel
