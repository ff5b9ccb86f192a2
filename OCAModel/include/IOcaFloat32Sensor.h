/*
 * Float sensor that fills a reading together with its minimum and maximum bounds.
 */
#pragma once

#include "IOcaSensor.h"

namespace OCAModel {

class IOcaFloat32Sensor : public IOcaSensor {
public:
    virtual OcaStatus GetReading(float& reading, float& minimum, float& maximum) = 0;

protected:
    using IOcaSensor::IOcaSensor;
};

}  // namespace OCAModel
