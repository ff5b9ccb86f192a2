/*
 * String actuator that reads the setting into an out string and sets a new one passed by value.
 */
#pragma once

#include <string>
#include "IOcaActuator.h"

namespace OCAModel {

class IOcaStringActuator : public IOcaActuator {
public:
    virtual OcaStatus GetSetting(std::string& setting) = 0;
    virtual OcaStatus SetSetting(std::string setting) = 0;

protected:
    using IOcaActuator::IOcaActuator;
};

}  // namespace OCAModel
