/*
 * Describes one manager as the device manager lists it: object number, name, class ID and class
 * version. Equality requires all four fields to match, and a default descriptor has ONo 0 and
 * version 0. The value constructor moves the name and class ID into place.
 */
#pragma once

#include <string>
#include <utility>

#include "IJSONObject.h"
#include "OcaTypes.h"

namespace OCAModel {

struct OcaManagerDescriptor : Common::IJSONObject {
    OcaManagerDescriptor() = default;
    OcaManagerDescriptor(OcaONo objectNumber, std::string name, OcaClassID classID, OcaClassVersionNumber classVersion)
        : ObjectNumber(objectNumber), Name(std::move(name)), ClassID(std::move(classID)), ClassVersion(classVersion)
    {
    }

    bool operator==(const OcaManagerDescriptor& other) const
    {
        return ObjectNumber == other.ObjectNumber && Name == other.Name && ClassID == other.ClassID &&
               ClassVersion == other.ClassVersion;
    }

    OcaONo ObjectNumber = 0;
    std::string Name;
    OcaClassID ClassID;
    OcaClassVersionNumber ClassVersion = 0;
};

}  // namespace OCAModel
