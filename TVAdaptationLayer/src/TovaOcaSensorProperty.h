#pragma once

#include <cstdint>
#include <string>

#include "TovaOcaValueProperty.h"

namespace TVAL {

// A value the user interface only reads: one AES70 getter per call; writes are ignored.
template <class Interface, class T>
class TovaOcaSensorProperty : public TovaOcaValueProperty<Interface, T, TovaOcaSensorProperty<Interface, T>> {
public:
    using TovaOcaValueProperty<Interface, T, TovaOcaSensorProperty<Interface, T>>::TovaOcaValueProperty;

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
