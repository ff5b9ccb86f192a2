#pragma once

#include <map>
#include <memory>
#include <string>

#include "IOcaDevice.h"
#include "IOcaRoot.h"

namespace Common::DeviceUtils {

// Role → object of one device instance, taken once from the tree below the root block. Not
// refreshed; its references expire with the instance. Built and then read by a single owner.
class RoleToOcaObjectIDLookupCache {
public:
    // Empty when the root block cannot be obtained.
    static std::shared_ptr<RoleToOcaObjectIDLookupCache> Create(OCAModel::IOcaDevice& device);

    // Exact, case-sensitive match; empty when the role is unknown.
    std::weak_ptr<OCAModel::IOcaRoot> Find(const std::string& role) const;

    std::size_t size() const { return objects_.size(); }

private:
    RoleToOcaObjectIDLookupCache() = default;

    std::map<std::string, std::weak_ptr<OCAModel::IOcaRoot>> objects_;
};

}  // namespace Common::DeviceUtils
