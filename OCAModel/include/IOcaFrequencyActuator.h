/*
 * Frequency actuator that reads the frequency with its minimum and maximum bounds and sets a new
 * frequency.
 */
#pragma once

#include "IOcaActuator.h"

namespace OCAModel {

class IOcaFrequencyActuator : public IOcaActuator {
public:
    virtual OcaStatus GetFrequency(float& frequency, float& minimum, float& maximum) = 0;
    virtual OcaStatus SetFrequency(float frequency) = 0;

protected:
    using IOcaActuator::IOcaActuator;
};

}  // namespace OCAModel
