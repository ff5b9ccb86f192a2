/*
 * Gain actuator that reads the gain with its minimum and maximum and sets a new gain.
 */
#pragma once

#include "IOcaActuator.h"

namespace OCAModel {

class IOcaGain : public IOcaActuator {
public:
    virtual OcaStatus GetGain(float& gain, float& minimum, float& maximum) = 0;
    virtual OcaStatus SetGain(float gain) = 0;

protected:
    using IOcaActuator::IOcaActuator;
};

}  // namespace OCAModel
