/*
 * Switch actuator: reads the position with its minimum and maximum, sets a position and lists the
 * position names. Enabled state can be read for one position or as a list covering every position.
 */
#pragma once

#include <vector>
#include <string>
#include "IOcaActuator.h"

namespace OCAModel {

class IOcaSwitch : public IOcaActuator {
public:
    virtual OcaStatus GetPosition(OcaPositionNumber& position, OcaPositionNumber& minimum, OcaPositionNumber& maximum) = 0;
    virtual OcaStatus SetPosition(OcaPositionNumber position) = 0;
    virtual OcaStatus GetPositionNames(std::vector<std::string>& names) = 0;
    virtual OcaStatus GetPositionEnabled(OcaPositionNumber position, bool& enabled) = 0;
    // One flag per position.
    virtual OcaStatus GetPositionEnableds(std::vector<bool>& enableds) = 0;

protected:
    using IOcaActuator::IOcaActuator;
};

}  // namespace OCAModel
