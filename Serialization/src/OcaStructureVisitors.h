#pragma once

// Renderings of the AES70 value structures: each a table of its fields. Only an event ID can be
// filled from JSON; applying JSON to any other structure is code 0.

#include "OcaClassIdentification.h"
#include "OcaEventID.h"
#include "OcaManagerDescriptor.h"
#include "OcaObjectIdentification.h"
#include "OcaPort.h"
#include "OcaPortID.h"
#include "OcaVersion.h"
#include "VisitorSupport.h"

namespace Serialization {

// A field written as the member `name`.
template <Name name, auto field>
struct Field {
    template <class Structure>
    static void write(JsonWriter& out, Structure& structure)
    {
        out.member(name.view(), structure.*field);
    }
};

// A field holding a structure, written as that structure's rendering.
template <Name name, auto field>
struct HeldField {
    template <class Structure>
    static void write(JsonWriter& out, Structure& structure)
    {
        out.key(name.view());
        out.rendering(structure.*field);
    }
};

// The visitor of a structure rendered as `Fields`, listed in name order (as the rendering has them,
// so that text needs no reordering).
template <class Model, class... Fields>
class StructureVisitor : public VisitorOf<StructureVisitor<Model, Fields...>, Model> {
public:
    static void writeMembers(JsonWriter& out, Model& structure) { (Fields::write(out, structure), ...); }
};

using OcaClassIdentificationVisitor =
    StructureVisitor<OCAModel::OcaClassIdentification, Field<"ClassID", &OCAModel::OcaClassIdentification::ClassID>,
                     Field<"ClassVersionNumber", &OCAModel::OcaClassIdentification::ClassVersion>>;
using OcaObjectIdentificationVisitor =
    StructureVisitor<OCAModel::OcaObjectIdentification,
                     HeldField<"ClassIdentification", &OCAModel::OcaObjectIdentification::ClassIdentification>,
                     Field<"ONo", &OCAModel::OcaObjectIdentification::ONo>>;
using OcaManagerDescriptorVisitor =
    StructureVisitor<OCAModel::OcaManagerDescriptor, Field<"ClassID", &OCAModel::OcaManagerDescriptor::ClassID>,
                     Field<"ClassVersion", &OCAModel::OcaManagerDescriptor::ClassVersion>,
                     Field<"Name", &OCAModel::OcaManagerDescriptor::Name>,
                     Field<"ObjectNumber", &OCAModel::OcaManagerDescriptor::ObjectNumber>>;
using OcaPortVisitor =
    StructureVisitor<OCAModel::OcaPort, HeldField<"ID", &OCAModel::OcaPort::ID>,
                     Field<"Name", &OCAModel::OcaPort::Name>, Field<"Owner", &OCAModel::OcaPort::Owner>>;
using OcaPortIDVisitor = StructureVisitor<OCAModel::OcaPortID, Field<"Index", &OCAModel::OcaPortID::Index>,
                                          Field<"Mode", &OCAModel::OcaPortID::Mode>>;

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
