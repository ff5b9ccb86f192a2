/*
 * Power manager interface that reads and sets the device's OcaPowerState, each call returning an
 * OcaStatus.
 */
#pragma once

#include "IOcaManager.h"

namespace OCAModel {

class IOcaPowerManager : public IOcaManager {
public:
    virtual OcaStatus GetState(OcaPowerState& state) = 0;
    virtual OcaStatus SetState(OcaPowerState state) = 0;

protected:
    using IOcaManager::IOcaManager;
};

}  // namespace OCAModel
