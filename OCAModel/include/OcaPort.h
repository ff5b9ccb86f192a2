/*
 * A port of an owning object, identified by the owner's object number plus a mode and index, and
 * named; equality compares owner, ID and name.
 */
#pragma once

#include <string>
#include <utility>

#include "OcaPortID.h"
#include "OcaTypes.h"

namespace OCAModel {

struct OcaPort : Common::IJSONObject {
    OcaPort() = default;
    OcaPort(OcaONo owner, OcaPortID id, std::string name) : Owner(owner), ID(std::move(id)), Name(std::move(name)) {}

    bool operator==(const OcaPort& other) const
    {
        return Owner == other.Owner && ID == other.ID && Name == other.Name;
    }

    OcaONo Owner = 0;  // the owning worker
    OcaPortID ID;
    std::string Name;
};

}  // namespace OCAModel
