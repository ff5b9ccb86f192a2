#pragma once

#include <vector>
#include "IOcaWorker.h"
#include "OcaObjectIdentification.h"

namespace OCAModel {

class IOcaBlock : public IOcaWorker {
public:
    // The ONo of the block's type.
    virtual OcaONo GetType() = 0;
    // Direct members in the device's order.
    virtual OcaStatus GetMembers(std::vector<OcaObjectIdentification>& members) = 0;

protected:
    using IOcaWorker::IOcaWorker;
};

}  // namespace OCAModel
