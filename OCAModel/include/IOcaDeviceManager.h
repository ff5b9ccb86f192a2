/*
 * Device manager interface covering the device name (read and write), the list of managers, the
 * model description and the serial number. Each getter fills its out parameter and returns an
 * OcaStatus, and setters take their value by copy.
 */
#pragma once

#include <string>
#include <vector>
#include "IOcaManager.h"
#include "OcaManagerDescriptor.h"
#include "OcaModelDescription.h"

namespace OCAModel {

class IOcaDeviceManager : public IOcaManager {
public:
    virtual OcaStatus GetDeviceName(std::string& name) = 0;
    virtual OcaStatus GetManagers(std::vector<OcaManagerDescriptor>& managers) = 0;
    virtual OcaStatus GetModelDescription(OcaModelDescription& description) = 0;
    virtual OcaStatus GetSerialNumber(std::string& serialNumber) = 0;
    virtual OcaStatus SetDeviceName(std::string name) = 0;

protected:
    using IOcaManager::IOcaManager;
};

}  // namespace OCAModel
