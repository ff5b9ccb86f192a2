#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "TovaOcaProperty.h"
#include "TovaOcaPropertyAccess.h"

namespace TVAL {

// What the actuator and sensor bindings share: the value read with the one AES70 getter of
// TovaOcaPropertyAccess<Interface>, and its JSON form.
template <class Interface, class T>
class TovaOcaValueProperty : public TovaOcaProperty {
protected:
    using Access = TovaOcaPropertyAccess<Interface>;
    static_assert(std::is_same_v<typename Access::Value, T>, "the binding's type is the interface's value type");

public:
    TovaOcaValueProperty(std::string key, std::weak_ptr<OCAModel::IOcaRoot> object)
        : TovaOcaProperty(std::move(key), std::move(object))
    {
    }

    // {key: read()}: booleans, strings, unsigned integers, floats widened to double.
    nlohmann::json toJson() override
    {
        nlohmann::json result;
        result[getKey()] = read();
        return result;
    }

    virtual T read()
    {
        const auto object = getTypedObject<Interface>();
        T value{};
        if (!OCAModel::isOk(Access::get(*object, value))) fail(Access::ReadFailed);
        return value;
    }
};

}  // namespace TVAL
