#pragma once

#include <utility>

#include "OcaEventID.h"
#include "OcaTypes.h"

namespace OCAModel {

// Created by the extension for each event it delivers; handlers receive it by weak reference.
struct OcaEventData : Common::IJSONObject {
    OcaEventData() = default;
    OcaEventData(OcaONo emitterONo, OcaEventID eventID) : EmitterONo(emitterONo), EventID(std::move(eventID)) {}

    OcaONo EmitterONo = 0;  // the object that raised the event
    OcaEventID EventID;
};

}  // namespace OCAModel
