/*
 * Boolean actuator that reads and writes one bool setting; each call returns an OcaStatus.
 */
#pragma once

#include "IOcaActuator.h"

namespace OCAModel {

class IOcaBooleanActuator : public IOcaActuator {
public:
    virtual OcaStatus GetSetting(bool& setting) = 0;
    virtual OcaStatus SetSetting(bool setting) = 0;

protected:
    using IOcaActuator::IOcaActuator;
};

}  // namespace OCAModel
