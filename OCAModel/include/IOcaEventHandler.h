#pragma once

#include <memory>
#include "IOcaAgent.h"
#include "OcaEventData.h"

namespace OCAModel {

class IOcaEventHandler : public IOcaAgent {
public:
    // Called on the extension's threads; the data may already have expired.
    virtual void OnEvent(OcaBlob context, std::weak_ptr<OcaEventData> eventData) = 0;

protected:
    using IOcaAgent::IOcaAgent;
};

}  // namespace OCAModel
