#include "DeviceUtils.h"

#include <set>
#include <vector>

namespace Common::DeviceUtils {

namespace {

OCAModel::OcaObjectIdentification findByRole(OCAModel::IOcaDevice& device, OCAModel::IOcaBlock& block,
                                             const std::string& role, std::set<OCAModel::OcaONo>& visitedBlocks)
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
        std::string memberRole;
        object->GetRole(memberRole);
        if (memberRole == role) return member;
        auto* childBlock = dynamic_cast<OCAModel::IOcaBlock*>(object.get());
        // A device that lists a block inside itself must not send us round in circles.
        if (childBlock != nullptr && visitedBlocks.insert(object->GetObjectNumber()).second) {
            auto found = findByRole(device, *childBlock, role, visitedBlocks);
            if (found.ONo != 0) return found;
        }
    }
    return {};
}

}  // namespace

std::shared_ptr<OCAModel::IOcaRoot> FindOcaObject(OCAModel::IOcaDevice& device,
                                                   const OCAModel::OcaObjectIdentification& identification)
{
    return device.GetOcaObject(identification).lock();
}

OCAModel::OcaObjectIdentification FindByRole(OCAModel::IOcaDevice& device, OCAModel::IOcaBlock& block,
                                             const std::string& role)
{
    std::set<OCAModel::OcaONo> visitedBlocks{block.GetObjectNumber()};
    return findByRole(device, block, role, visitedBlocks);
}

}  // namespace Common::DeviceUtils
