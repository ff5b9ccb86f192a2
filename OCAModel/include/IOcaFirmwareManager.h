/*
 * Firmware manager interface that fills a list of component versions and returns an OcaStatus.
 */
#pragma once

#include <vector>
#include "IOcaManager.h"
#include "OcaVersion.h"

namespace OCAModel {

class IOcaFirmwareManager : public IOcaManager {
public:
    virtual OcaStatus GetComponentVersions(std::vector<OcaVersion>& versions) = 0;

protected:
    using IOcaManager::IOcaManager;
};

}  // namespace OCAModel
