/*
 * Identifies one object by its ONo together with its class identification. One constructor takes a
 * ready class identification, and the other builds it from a class ID and version. Equality
 * requires both the ONo and the class identification to match.
 */
#pragma once

#include <utility>

#include "OcaClassIdentification.h"

namespace OCAModel {

// ONo 0 stands for "not found".
struct OcaObjectIdentification : Common::IJSONObject {
    OcaObjectIdentification() = default;
    OcaObjectIdentification(OcaClassIdentification classIdentification, OcaONo ono)
        : ClassIdentification(std::move(classIdentification)), ONo(ono)
    {
    }
    OcaObjectIdentification(OcaONo ono, OcaClassID classID, OcaClassVersionNumber classVersion)
        : ClassIdentification(std::move(classID), classVersion), ONo(ono)
    {
    }

    bool operator==(const OcaObjectIdentification& other) const
    {
        // The ONo is compared first, so objects with different numbers skip the class comparison.
        return ONo == other.ONo && ClassIdentification == other.ClassIdentification;
    }

    OcaClassIdentification ClassIdentification;
    OcaONo ONo = 0;
};

}  // namespace OCAModel
