/*
 * A JSON-serializable class identification made of a class ID and its version number. Two
 * identifications are equal only when both fields match. A default one holds a default-constructed
 * ID and version 0.
 */
#pragma once

#include <utility>

#include "IJSONObject.h"
#include "OcaTypes.h"

namespace OCAModel {

struct OcaClassIdentification : Common::IJSONObject {
    OcaClassIdentification() = default;
    OcaClassIdentification(OcaClassID classID, OcaClassVersionNumber classVersion)
        : ClassID(std::move(classID)), ClassVersion(classVersion)
    {
    }

    bool operator==(const OcaClassIdentification& other) const
    {
        return ClassID == other.ClassID && ClassVersion == other.ClassVersion;
    }

    OcaClassID ClassID;
    OcaClassVersionNumber ClassVersion = 0;
};

}  // namespace OCAModel
