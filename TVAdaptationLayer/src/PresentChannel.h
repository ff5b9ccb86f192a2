#pragma once

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "ITVALFrame.h"
#include "TVALExceptions.h"

namespace TVAL {

// A channel whose block has just left its amplifier fails its reads until its frame rebuilds the
// list. Such a channel is no longer there: it is left out as a frame whose device has gone is, and
// only a channel that is still a member makes its failure the caller's.
template <typename Read>
std::optional<nlohmann::json> readIfPresent(ITVALFrame& frame, ITVALChannel& channel, Read&& read)
{
    try {
        return std::forward<Read>(read)(channel);
    } catch (const TVALObjectException&) {
        if (frame.holdsChannelBlock(channel)) throw;
        return std::nullopt;
    }
}

}  // namespace TVAL
