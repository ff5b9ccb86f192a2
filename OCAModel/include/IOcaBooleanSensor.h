/*
 * Boolean sensor that reports one bool reading through an out parameter.
 */
#pragma once

#include "IOcaSensor.h"

namespace OCAModel {

class IOcaBooleanSensor : public IOcaSensor {
public:
    virtual OcaStatus GetReading(bool& reading) = 0;

protected:
    using IOcaSensor::IOcaSensor;
};

}  // namespace OCAModel
