/*
 * Agent interface: label get and set plus owner lookup on top of the root object, each returning
 * an OcaStatus.
 */
#pragma once

#include <string>
#include "IOcaRoot.h"

namespace OCAModel {

class IOcaAgent : public IOcaRoot {
public:
    virtual OcaStatus GetLabel(std::string& label) = 0;
    virtual OcaStatus SetLabel(std::string label) = 0;
    virtual OcaStatus GetOwner(OcaONo& owner) = 0;

protected:
    using IOcaRoot::IOcaRoot;
};

}  // namespace OCAModel
