/*
 * Temperature sensor that fills a float reading together with its minimum and maximum.
 */
#pragma once

#include "IOcaSensor.h"

namespace OCAModel {

class IOcaTemperatureSensor : public IOcaSensor {
public:
    virtual OcaStatus GetReading(float& reading, float& minimum, float& maximum) = 0;

protected:
    using IOcaSensor::IOcaSensor;
};

}  // namespace OCAModel
