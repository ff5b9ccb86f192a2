#pragma once

#include <cstdint>
#include <string>

#include "Identifier.h"

namespace TVAL {

// The short decimal ids by which the user interface addresses frames and channels.
class ITVALIDGenerator {
public:
    virtual ~ITVALIDGenerator() = default;
    virtual std::string frameId(const Common::Identifier& deviceId) = 0;
    // `index` is the channel's position among its frame's channel blocks, from 0.
    virtual std::string channelId(const Common::Identifier& deviceId, std::int32_t index) = 0;
};

}  // namespace TVAL
