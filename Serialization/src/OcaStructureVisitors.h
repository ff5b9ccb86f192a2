#pragma once

// Renderings of the AES70 value structures. Only an event ID can be filled from JSON; applying
// JSON to any other structure is code 0.

#include "OcaClassIdentification.h"
#include "OcaEventID.h"
#include "OcaManagerDescriptor.h"
#include "OcaObjectIdentification.h"
#include "OcaPort.h"
#include "OcaPortID.h"
#include "OcaVersion.h"
#include "VisitorSupport.h"

namespace Serialization {

class OcaClassIdentificationVisitor
    : public VisitorOf<OcaClassIdentificationVisitor, OCAModel::OcaClassIdentification> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::OcaClassIdentification& identification);
};

class OcaObjectIdentificationVisitor
    : public VisitorOf<OcaObjectIdentificationVisitor, OCAModel::OcaObjectIdentification> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::OcaObjectIdentification& identification);
};

class OcaManagerDescriptorVisitor : public VisitorOf<OcaManagerDescriptorVisitor, OCAModel::OcaManagerDescriptor> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::OcaManagerDescriptor& descriptor);
};

class OcaPortVisitor : public VisitorOf<OcaPortVisitor, OCAModel::OcaPort> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::OcaPort& port);
};

class OcaPortIDVisitor : public VisitorOf<OcaPortIDVisitor, OCAModel::OcaPortID> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::OcaPortID& id);
};

// Null when the version names no component; its AES70 component number is not rendered.
class OcaVersionVisitor : public ISerializationVisitor {
public:
    void write(JsonWriter& out, Common::IJSONObject& object) override;
    void deserialize(const nlohmann::json& value, Common::IJSONObject& object) override;
};

// Both members are required; both are read before either is stored, so a failure leaves the event
// ID as it was.
class OcaEventIDVisitor : public VisitorOf<OcaEventIDVisitor, OCAModel::OcaEventID> {
public:
    static void writeMembers(JsonWriter& out, OCAModel::OcaEventID& id);
    static void applyMembers(const nlohmann::json& value, OCAModel::OcaEventID& id);
};

}  // namespace Serialization
