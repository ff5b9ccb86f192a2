/*
 * Holds one property-changed event: which property of the emitter changed, its new value as a
 * typed variant, the kind of change, and, for list changes, the affected element. The emitter and
 * event ID go to the base event data.
 */
#pragma once

#include <utility>

#include "OcaEventData.h"
#include "OcaPropertyID.h"
#include "OcaTypes.h"
#include "OcaValueHolder.h"

namespace OCAModel {

// Data of the AES70 property-changed event (event ID 1.1).
struct OcaPropertyChangedEventData : OcaEventData {
    OcaPropertyChangedEventData() = default;
    // Change type and key are optional: a plain value change keeps CurrentChanged and leaves the
    // key as monostate, meaning no value.
    OcaPropertyChangedEventData(OcaONo emitterONo, OcaEventID eventID, OcaPropertyID propertyID,
                                OcaValueHolder propertyValue,
                                OcaPropertyChangeType changeType = OcaPropertyChangeType::CurrentChanged,
                                OcaValueHolder propertyKey = {})
        : OcaEventData(emitterONo, std::move(eventID)),
          PropertyID(std::move(propertyID)),
          PropertyValue(std::move(propertyValue)),
          ChangeType(changeType),
          PropertyKey(std::move(propertyKey))
    {
    }

    OcaPropertyID PropertyID;
    OcaValueHolder PropertyValue;
    OcaPropertyChangeType ChangeType = OcaPropertyChangeType::CurrentChanged;
    OcaValueHolder PropertyKey;  // the element of a list-valued property, if any
};

}  // namespace OCAModel
