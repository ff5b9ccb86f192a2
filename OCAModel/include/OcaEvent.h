#pragma once

#include <utility>

#include "OcaEventID.h"
#include "OcaTypes.h"

namespace OCAModel {

// Names one event of one object, as subscriptions do.
struct OcaEvent {
    OcaEvent() = default;
    OcaEvent(OcaONo emitterONo, OcaEventID eventID) : EmitterONo(emitterONo), EventID(std::move(eventID)) {}

    bool operator==(const OcaEvent& other) const { return EmitterONo == other.EmitterONo && EventID == other.EventID; }

    OcaONo EmitterONo = 0;
    OcaEventID EventID;
};

}  // namespace OCAModel
