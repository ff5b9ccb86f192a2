#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "TovaOcaValueProperty.h"

namespace TVAL {

// A value the user interface only reads: one AES70 getter per call; writes are ignored.
template <class Interface, class T>
class TovaOcaSensorProperty : public TovaOcaValueProperty<Interface, T> {
public:
    static std::shared_ptr<ITovaOcaProperty> create(std::string key, const std::string& rolePath,
                                                    const Common::DeviceUtils::RoleToOcaObjectIDLookupCache& roles)
    {
        return create(std::move(key), TovaOcaProperty::objectOf(roles, rolePath));
    }
    static std::shared_ptr<ITovaOcaProperty> create(std::string key, std::weak_ptr<OCAModel::IOcaRoot> object)
    {
        return std::make_shared<TovaOcaSensorProperty>(std::move(key), std::move(object));
    }

    using TovaOcaValueProperty<Interface, T>::TovaOcaValueProperty;

    void fromJson(const nlohmann::json&) override {}
};

// The instances frames and channels use, compiled once.
extern template class TovaOcaSensorProperty<OCAModel::IOcaUint8Sensor, std::uint8_t>;
extern template class TovaOcaSensorProperty<OCAModel::IOcaFloat32Sensor, float>;
extern template class TovaOcaSensorProperty<OCAModel::IOcaLevelSensor, float>;
extern template class TovaOcaSensorProperty<OCAModel::IOcaUint64Sensor, std::uint64_t>;
extern template class TovaOcaSensorProperty<OCAModel::IOcaBooleanSensor, bool>;
extern template class TovaOcaSensorProperty<OCAModel::IOcaStringSensor, std::string>;

}  // namespace TVAL
