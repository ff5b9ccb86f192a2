/*
 * Worker interface shared by sensors, actuators and blocks, covering the enable flag, ports,
 * label, owner and latency. Getters fill out parameters and return an OcaStatus, and setters take
 * their values by copy.
 */
#pragma once

#include <string>
#include <vector>
#include "IOcaRoot.h"
#include "OcaPort.h"

namespace OCAModel {

class IOcaWorker : public IOcaRoot {
public:
    virtual OcaStatus GetEnabled(bool& enabled) = 0;
    virtual OcaStatus SetEnabled(bool enabled) = 0;
    virtual OcaStatus GetPorts(std::vector<OcaPort>& ports) = 0;
    virtual OcaStatus GetLabel(std::string& label) = 0;
    virtual OcaStatus SetLabel(std::string label) = 0;
    virtual OcaStatus GetOwner(OcaONo& owner) = 0;
    virtual OcaStatus GetLatency(float& latency) = 0;

protected:
    using IOcaRoot::IOcaRoot;
};

}  // namespace OCAModel
