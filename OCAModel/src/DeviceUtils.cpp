/*
 * Walks a device's block tree depth-first and finds objects in it. walkBlock seeds a set of
 * entered block numbers with the starting block and hands it to the recursive walk. The walk
 * resolves each listed member through FindOcaObject, shows it with its role to the visitor, and
 * then descends into any block not entered before. FindByRole is a walk whose visitor stops at the
 * first exact role match.
 */
#include "DeviceUtils.h"

#include <set>
#include <vector>

#include "BlockWalk.h"

namespace Common::DeviceUtils {

namespace {

bool walk(OCAModel::IOcaDevice& device, OCAModel::IOcaBlock& block, const MemberVisitor& visit,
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
        if (visit(member, object, role)) return true;
        auto* childBlock = dynamic_cast<OCAModel::IOcaBlock*>(object.get());
        // insert succeeds only for a number not yet in the set. For example, if block 4100 lists
        // the root 100, the root is visited as a member, but 100 is already in the set from
        // walkBlock, so it is not entered again.
        if (childBlock != nullptr && visitedBlocks.insert(object->GetObjectNumber()).second) {
            if (walk(device, *childBlock, visit, visitedBlocks)) return true;
        }
    }
    return false;
}

}  // namespace

bool walkBlock(OCAModel::IOcaDevice& device, OCAModel::IOcaBlock& block, const MemberVisitor& visit)
{
    std::set<OCAModel::OcaONo> visitedBlocks{block.GetObjectNumber()};
    return walk(device, block, visit, visitedBlocks);
}

std::shared_ptr<OCAModel::IOcaRoot> FindOcaObject(OCAModel::IOcaDevice& device,
                                                   const OCAModel::OcaObjectIdentification& identification)
{
    return device.GetOcaObject(identification).lock();
}

OCAModel::OcaObjectIdentification FindByRole(OCAModel::IOcaDevice& device, OCAModel::IOcaBlock& block,
                                             const std::string& role)
{
    OCAModel::OcaObjectIdentification found;
    walkBlock(device, block, [&](const auto& member, const auto&, const std::string& memberRole) {
        if (memberRole != role) return false;
        found = member;
        return true;
    });
    return found;
}

}  // namespace Common::DeviceUtils
