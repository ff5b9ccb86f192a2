/*
 * Float actuator: GetSetting fills the setting together with its minimum and maximum, and
 * SetSetting takes a new value.
 */
#pragma once

#include "IOcaActuator.h"

namespace OCAModel {

class IOcaFloat32Actuator : public IOcaActuator {
public:
    virtual OcaStatus GetSetting(float& setting, float& minimum, float& maximum) = 0;
    virtual OcaStatus SetSetting(float setting) = 0;

protected:
    using IOcaActuator::IOcaActuator;
};

}  // namespace OCAModel
