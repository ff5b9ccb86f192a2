#pragma once

// The driver's wire values as the object model's C++ types.

#include "OcaModelDescription.h"
#include "OcaObjectIdentification.h"
#include "OcaPort.h"
#include "OcaPropertyChangedEventData.h"
#include "OcaValueHolder.h"
#include "OcaVersion.h"
#include "Ocp1ClassCatalog.h"
#include "Ocp1Messages.h"

namespace Ocp1Device {

// Scalars and strings; monostate for what a holder cannot carry (lists and structures), which
// handlers read through the getter, as they do for the simulator's list-valued events.
OCAModel::OcaValueHolder holderOf(const Ocp1::PropertyValue& value);
OCAModel::OcaPropertyChangeType modelChangeType(Ocp1::PropertyChangeType type);

OCAModel::OcaPort modelPort(const Ocp1::Port& port);
// A version carries no component name on the wire.
OCAModel::OcaVersion modelVersion(const Ocp1::Version& version);
OCAModel::OcaModelDescription modelDescription(const Ocp1::ModelDescription& description);
OCAModel::OcaObjectIdentification modelIdentification(const Ocp1::ObjectIdentification& identification);

}  // namespace Ocp1Device
