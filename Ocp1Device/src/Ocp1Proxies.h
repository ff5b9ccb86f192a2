#pragma once

#include <memory>

#include "IOcaRoot.h"
#include "Ocp1ProxyContext.h"

namespace Ocp1Device {

// The proxy of one object of a device reached over OCP.1: the object model's interface of the object's
// class (for a class we do not know, of its nearest known ancestor; an OcaMute is served as a boolean
// actuator). Its identity, role, owner and members come from the snapshot; its values through
// ObjectAccess. The classes themselves (one per interface, sharing the root, worker and sensor
// behaviour) are private to Ocp1Proxies.cpp.
std::unique_ptr<OCAModel::IOcaRoot> makeProxy(ProxyContext& context, const Ocp1::ObjectInfo& object);

// OcaMute and its subclasses, which no class of the catalogue covers beyond OcaActuator.
bool isMute(const Ocp1::ClassID& classID);

}  // namespace Ocp1Device
