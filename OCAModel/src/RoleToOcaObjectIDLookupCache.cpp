#include "RoleToOcaObjectIDLookupCache.h"

#include <set>
#include <vector>

#include "DeviceUtils.h"
#include "IOcaBlock.h"
#include "OcaKnownObjects.h"

namespace Common::DeviceUtils {

namespace {

using RoleMap = std::map<std::string, std::weak_ptr<OCAModel::IOcaRoot>>;

void visitBlock(OCAModel::IOcaDevice& device, OCAModel::IOcaBlock& block, RoleMap& objects,
                std::set<OCAModel::OcaONo>& visitedBlocks)
{
    std::vector<OCAModel::OcaObjectIdentification> members;
    block.GetMembers(members);  // a failed call leaves the list empty
    for (const auto& member : members) {
        std::shared_ptr<OCAModel::IOcaRoot> object;
        try {
            object = FindOcaObject(device, member);
        } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
            // A member that went away after GetMembers is skipped like an expired one.
        }
        if (!object) continue;
        std::string role;
        object->GetRole(role);
        objects.emplace(role, object);  // the first object met under a role keeps it
        auto* childBlock = dynamic_cast<OCAModel::IOcaBlock*>(object.get());
        if (childBlock != nullptr && visitedBlocks.insert(object->GetObjectNumber()).second) {
            visitBlock(device, *childBlock, objects, visitedBlocks);
        }
    }
}

}  // namespace

std::shared_ptr<RoleToOcaObjectIDLookupCache> RoleToOcaObjectIDLookupCache::Create(OCAModel::IOcaDevice& device)
{
    std::shared_ptr<RoleToOcaObjectIDLookupCache> cache(new RoleToOcaObjectIDLookupCache());
    std::shared_ptr<OCAModel::IOcaRoot> root;
    try {
        root = FindOcaObject(device, OCAModel::rootBlockIdentification());
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        return cache;
    }
    auto* rootBlock = dynamic_cast<OCAModel::IOcaBlock*>(root.get());
    if (rootBlock == nullptr) return cache;
    std::set<OCAModel::OcaONo> visitedBlocks{rootBlock->GetObjectNumber()};
    visitBlock(device, *rootBlock, cache->objects_, visitedBlocks);
    return cache;
}

std::weak_ptr<OCAModel::IOcaRoot> RoleToOcaObjectIDLookupCache::Find(const std::string& role) const
{
    auto it = objects_.find(role);
    if (it == objects_.end()) return {};
    return it->second;
}

}  // namespace Common::DeviceUtils
