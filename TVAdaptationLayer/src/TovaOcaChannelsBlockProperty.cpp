/*
 * Builds the channels-block binding. The factory resolves the block once, from the root block by
 * role path. toJson lists the owning frame's channel ids at read time, so the text follows the
 * frame's current channels rather than anything stored in the binding.
 */
#include "TovaOcaChannelsBlockProperty.h"

#include <utility>

#include "DeviceUtils.h"
#include "OcaKnownObjects.h"

namespace TVAL {
namespace {

std::weak_ptr<OCAModel::IOcaRoot> blockOf(OCAModel::IOcaDevice& instance, const std::string& rolePath)
{
    // Any lookup failure yields an empty reference: no root block, a role without a match, or a
    // missing object.
    try {
        const auto root = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(
            Common::DeviceUtils::FindOcaObject(instance, OCAModel::rootBlockIdentification()));
        if (!root) return {};
        const auto found = Common::DeviceUtils::FindByRole(instance, *root, rolePath);
        // An object number of 0 is taken as no match.
        if (found.ONo == 0) return {};
        return instance.GetOcaObject(found);
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        return {};  // the binding fails when it is used, not now
    }
}

}  // namespace

std::shared_ptr<ITovaOcaProperty> TovaOcaChannelsBlockProperty::create(std::string key, const std::string& rolePath,
                                                                       OCAModel::IOcaDevice& instance,
                                                                       std::weak_ptr<ITVALFrame> owner)
{
    return std::make_shared<TovaOcaChannelsBlockProperty>(std::move(key), blockOf(instance, rolePath), std::move(owner));
}

TovaOcaChannelsBlockProperty::TovaOcaChannelsBlockProperty(std::string key, std::weak_ptr<OCAModel::IOcaRoot> object,
                                                           std::weak_ptr<ITVALFrame> owner)
    : TovaOcaProperty(std::move(key), std::move(object)), owner(std::move(owner))
{
}

nlohmann::json TovaOcaChannelsBlockProperty::toJson()
{
    const auto frame = owner.lock();
    if (!frame) return nullptr;
    std::string ids;
    for (const auto& channel : frame->getChannels()) ids += channel->getId() + ' ';
    // Trims the trailing space: channels 3, 4, 5 give "3 4 5 " and then "3 4 5". With no channels,
    // npos + 1 wraps to 0, the text stays empty, and the check below returns null.
    ids.erase(ids.find_last_not_of(' ') + 1);
    if (ids.empty()) return nullptr;
    nlohmann::json result;
    result[getKey()] = ids;
    return result;
}

}  // namespace TVAL
