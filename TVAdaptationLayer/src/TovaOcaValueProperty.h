#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "TovaOcaProperty.h"
#include "TovaOcaPropertyAccess.h"

namespace TVAL {

// What the actuator and sensor bindings share: their factories, the value read with the one AES70
// getter of TovaOcaPropertyAccess<Interface>, and its JSON form. `Binding` is the class the
// factories make.
template <class Interface, class T, class Binding>
class TovaOcaValueProperty : public TovaOcaProperty {
protected:
    using Access = TovaOcaPropertyAccess<Interface>;
    static_assert(std::is_same_v<typename Access::Value, T>, "the binding's type is the interface's value type");

public:
    // The object is the one with this role path; absent, the binding fails when it is used.
    static std::shared_ptr<ITovaOcaProperty> create(std::string key, const std::string& rolePath,
                                                    const Common::DeviceUtils::RoleToOcaObjectIDLookupCache& roles)
    {
        return create(std::move(key), objectOf(roles, rolePath));
    }
    // For objects found otherwise (the managers, at their fixed numbers).
    static std::shared_ptr<ITovaOcaProperty> create(std::string key, std::weak_ptr<OCAModel::IOcaRoot> object)
    {
        return std::make_shared<Binding>(std::move(key), std::move(object));
    }

    TovaOcaValueProperty(std::string key, std::weak_ptr<OCAModel::IOcaRoot> object)
        : TovaOcaProperty(std::move(key), std::move(object))
    {
    }

    // {key: read()}: booleans, strings, unsigned integers, floats widened to double.
    nlohmann::json toJson() override
    {
        nlohmann::json result;
        result[boundKey()] = read();
        return result;
    }
    void appendTo(nlohmann::json& document) override { document[boundKey()] = read(); }

    virtual T read()
    {
        const auto object = getTypedObject<Interface>();
        T value{};
        if (!OCAModel::isOk(Access::get(*object, value))) fail(Access::ReadFailed);
        return value;
    }
};

}  // namespace TVAL
