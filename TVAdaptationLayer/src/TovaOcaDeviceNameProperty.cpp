/*
 * Binds the device name to the device manager object. toJson requires a live owning frame and
 * falls back to a bracketed device id when the getter fails. fromJson passes the body's "name"
 * text to the setter.
 */
#include "TovaOcaDeviceNameProperty.h"

#include <utility>

#include "IOcaDeviceManager.h"
#include "KorvoIDGenerator.h"

namespace TVAL {

std::shared_ptr<ITovaOcaProperty> TovaOcaDeviceNameProperty::create(std::weak_ptr<OCAModel::IOcaRoot> deviceManager,
                                                                    std::weak_ptr<ITVALFrame> owner)
{
    return std::make_shared<TovaOcaDeviceNameProperty>(std::move(deviceManager), std::move(owner));
}

TovaOcaDeviceNameProperty::TovaOcaDeviceNameProperty(std::weak_ptr<OCAModel::IOcaRoot> deviceManager,
                                                     std::weak_ptr<ITVALFrame> owner)
    : TovaOcaProperty(Key, std::move(deviceManager)), owner(std::move(owner))
{
}

nlohmann::json TovaOcaDeviceNameProperty::toJson()
{
    const auto frame = owner.lock();
    if (!frame) return nullptr;
    const auto manager = getTypedObject<OCAModel::IOcaDeviceManager>();
    std::string name;
    if (!OCAModel::isOk(manager->GetDeviceName(name))) {
        // The fallback keeps the read from failing: a device whose getter reports any non-OK
        // status still gets a name.
        name = "<" + Common::KorvoIDGenerator::toString(frame->getDeviceId()) + ">";
    }
    nlohmann::json result;
    result[getKey()] = name;
    return result;
}

void TovaOcaDeviceNameProperty::fromJson(const nlohmann::json& body)
{
    const auto member = body.find(getKey());
    // fail never returns, so the dereference below runs only with a found member; a non-string
    // member throws the JSON library's type error.
    if (member == body.end()) fail(NoSuchProperty);
    auto name = member->get<std::string>();
    const auto manager = getTypedObject<OCAModel::IOcaDeviceManager>();
    // getTypedObject throws the no-such-property message before the setter is reached when the
    // manager is gone.
    if (!OCAModel::isOk(manager->SetDeviceName(std::move(name)))) fail("Failed to update device name");
}

}  // namespace TVAL
