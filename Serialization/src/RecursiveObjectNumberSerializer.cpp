#include "RecursiveObjectNumberSerializer.h"

#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "IOcaRoot.h"
#include "JSONSerializer.h"
#include "JSONSerializerException.h"
#include "JsonWriter.h"
#include "OcaKnownObjects.h"
#include "OcaManagerDescriptor.h"
#include "VisitorSelection.h"

namespace Serialization {

namespace {

struct ByObjectNumber {
    bool operator()(const OCAModel::OcaObjectIdentification& left,
                    const OCAModel::OcaObjectIdentification& right) const
    {
        return left.ONo < right.ONo;
    }
};

using ObjectIdentificationSet = std::set<OCAModel::OcaObjectIdentification, ByObjectNumber>;

// Takes the structures that name other objects to sub-serializers of `context`, as when a JSON
// value is built, and drops everything else unwritten.
class WalkingWriter final : public JsonWriter {
public:
    explicit WalkingWriter(Common::IJSONSerializer& context) : context_(context) {}

    void null() override {}
    void boolean(bool) override {}
    void signedNumber(std::int64_t) override {}
    void unsignedNumber(std::uint64_t) override {}
    void floatNumber(double) override {}
    void string(std::string_view) override {}
    void beginObject() override {}
    void key(std::string_view) override {}
    void endObject() override {}
    void beginArray() override {}
    void endArray() override {}
    void rendering(Common::IJSONObject& item) override
    {
        if (!sub_) sub_ = context_.createSerializer();
        item.Accept(*sub_);
    }

private:
    Common::IJSONSerializer& context_;
    std::shared_ptr<Common::IJSONSerializer> sub_;
};

// Walks a device's tree as its rendering would: the block and device-manager visitors hand their
// member identifications and manager descriptors to sub-serializers of this kind, which look the
// objects up and walk on from them. Only those structures are written, and only to be walked: the
// rest of each rendering is not needed, so no object is rendered to find the tree.
class RecursiveObjectNumberSerializer : public JSONSerializer {
public:
    RecursiveObjectNumberSerializer(ObjectIdentificationSet& result, OCAModel::IOcaDevice& device)
        : result_(result), device_(device)
    {
    }

    // Nobody reads the renderings; answering null keeps the parents from copying whole subtrees.
    nlohmann::json getJSON() const override { return nullptr; }

    std::shared_ptr<Common::IJSONSerializer> createSerializer() override
    {
        return std::make_shared<RecursiveObjectNumberSerializer>(result_, device_);
    }

    void visit(Common::IJSONObject& object) override
    {
        std::shared_ptr<OCAModel::IOcaRoot> held;  // keeps a looked-up object alive while it is walked
        auto* root = dynamic_cast<OCAModel::IOcaRoot*>(&object);
        if (root == nullptr) {
            OCAModel::OcaObjectIdentification identification;
            if (const auto* member = dynamic_cast<OCAModel::OcaObjectIdentification*>(&object))
                identification = *member;
            else if (const auto* manager = dynamic_cast<OCAModel::OcaManagerDescriptor*>(&object))
                identification = {manager->ObjectNumber, manager->ClassID, manager->ClassVersion};
            else
                return;  // class identifications, ports, versions: nothing to walk into
            held = device_.GetOcaObject(identification).lock();
            if (!held) throw JSONSerializerException(JSONSerializerException::DoesNotFit);
            root = held.get();
        }
        if (!result_.insert({root->GetObjectNumber(), root->GetClassID(), root->GetClassVersion()}).second)
            return;  // met before: shared members and cycles end here
        WalkingWriter walk(*this);
        selectVisitor(*root).writeReferences(walk, *root);
    }

private:
    ObjectIdentificationSet& result_;  // shared by all serializers of one collection
    OCAModel::IOcaDevice& device_;
};

}  // namespace

std::vector<OCAModel::OcaObjectIdentification> collectObjectIdentifications(OCAModel::IOcaDevice& instance)
{
    ObjectIdentificationSet result;
    for (const auto& rootIdentification :
         {OCAModel::deviceManagerIdentification(), OCAModel::rootBlockIdentification()}) {
        const auto root = instance.GetOcaObject(rootIdentification).lock();
        if (!root) continue;
        RecursiveObjectNumberSerializer serializer(result, instance);
        root->Accept(serializer);
    }
    return {result.begin(), result.end()};
}

}  // namespace Serialization
