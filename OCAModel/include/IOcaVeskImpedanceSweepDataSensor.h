#pragma once

#include <vector>
#include "IOcaSensor.h"

namespace OCAModel {

class IOcaVeskImpedanceSweepDataSensor : public IOcaSensor {
public:
    // Three lists of equal length, one entry per sweep point.
    virtual OcaStatus GetReading(std::vector<float>& resistances, std::vector<float>& phases,
                                 std::vector<float>& frequencies) = 0;

protected:
    using IOcaSensor::IOcaSensor;
};

}  // namespace OCAModel
