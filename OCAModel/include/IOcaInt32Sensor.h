/*
 * Signed 32-bit sensor: one call fills the reading together with its minimum and maximum.
 */
#pragma once

#include "IOcaSensor.h"
#include <cstdint>

namespace OCAModel {

class IOcaInt32Sensor : public IOcaSensor {
public:
    virtual OcaStatus GetReading(std::int32_t& reading, std::int32_t& minimum, std::int32_t& maximum) = 0;

protected:
    using IOcaSensor::IOcaSensor;
};

}  // namespace OCAModel
