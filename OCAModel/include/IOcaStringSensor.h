/*
 * String sensor that fills the current string and, in a separate call, a 16-bit maximum length.
 */
#pragma once

#include <cstdint>
#include <string>
#include "IOcaSensor.h"

namespace OCAModel {

class IOcaStringSensor : public IOcaSensor {
public:
    virtual OcaStatus GetString(std::string& value) = 0;
    virtual OcaStatus GetMaxLen(std::uint16_t& maxLen) = 0;

protected:
    using IOcaSensor::IOcaSensor;
};

}  // namespace OCAModel
