/*
 * Builds a role cache by walking everything below the device's root block and storing a weak
 * reference under each member's role; lookups are plain map finds.
 */
#include "RoleToOcaObjectIDLookupCache.h"

#include "BlockWalk.h"
#include "DeviceUtils.h"
#include "IOcaBlock.h"
#include "OcaKnownObjects.h"

namespace Common::DeviceUtils {

std::shared_ptr<RoleToOcaObjectIDLookupCache> RoleToOcaObjectIDLookupCache::Create(OCAModel::IOcaDevice& device)
{
    // Plain new is used because the constructor is private, which std::make_shared cannot reach.
    std::shared_ptr<RoleToOcaObjectIDLookupCache> cache(new RoleToOcaObjectIDLookupCache());
    std::shared_ptr<OCAModel::IOcaRoot> root;
    try {
        root = FindOcaObject(device, OCAModel::rootBlockIdentification());
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        return cache;
    }
    auto* rootBlock = dynamic_cast<OCAModel::IOcaBlock*>(root.get());
    // An object found under the root block's identification that is not a block also yields an
    // empty cache.
    if (rootBlock == nullptr) return cache;
    walkBlock(device, *rootBlock, [&](const auto&, const auto& object, const std::string& role) {
        cache->objects_.emplace(role, object);  // the first object met under a role keeps it
        return false;
    });
    return cache;
}

std::weak_ptr<OCAModel::IOcaRoot> RoleToOcaObjectIDLookupCache::Find(const std::string& role) const
{
    auto it = objects_.find(role);
    if (it == objects_.end()) return {};
    return it->second;
}

}  // namespace Common::DeviceUtils
