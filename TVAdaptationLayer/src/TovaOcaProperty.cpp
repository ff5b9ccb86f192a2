#include "TovaOcaProperty.h"

#include <utility>

namespace TVAL {

TovaOcaProperty::TovaOcaProperty(std::string key, std::weak_ptr<OCAModel::IOcaRoot> object)
    : key(std::move(key)), object(std::move(object))
{
}

std::weak_ptr<OCAModel::IOcaRoot> TovaOcaProperty::objectOf(const Common::DeviceUtils::RoleToOcaObjectIDLookupCache& roles,
                                                            const std::string& rolePath)
{
    // Devices report full dotted paths as roles, so a role path is looked up as a role.
    return roles.Find(rolePath);
}

std::weak_ptr<OCAModel::IOcaRoot> TovaOcaProperty::objectOf(OCAModel::IOcaDevice& instance,
                                                            const OCAModel::OcaObjectIdentification& identification)
{
    try {
        return instance.GetOcaObject(identification);
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        return {};
    }
}

void TovaOcaProperty::fail(const std::string& message) const
{
    throw TovaOcaPropertyException(key, message);
}

}  // namespace TVAL
