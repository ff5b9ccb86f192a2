#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "TovaOcaSensorProperty.h"

namespace TVAL {

// A fixed fact of a frame or channel ("frame_type" = "vesk"): reported like a string sensor, with no
// object behind it.
template <class T>
class TovaOcaStaticSensorProperty : public TovaOcaSensorProperty<OCAModel::IOcaStringSensor, T> {
    static_assert(std::is_same_v<T, std::string>, "fixed values are texts");

public:
    static std::shared_ptr<ITovaOcaProperty> create(std::string key, T value)
    {
        return std::make_shared<TovaOcaStaticSensorProperty>(std::move(key), std::move(value));
    }

    TovaOcaStaticSensorProperty(std::string key, T value)
        : TovaOcaSensorProperty<OCAModel::IOcaStringSensor, T>(std::move(key), {}), value(std::move(value))
    {
    }

    T read() override { return value; }

private:
    const T value;
};

}  // namespace TVAL
