/*
 * Binds a writable AES70 actuator: reads come from the shared value base, and a write takes the
 * key's member from the body, converts it to T and passes it to the interface's setter. The
 * setter's status is judged by the access entry's succeeded, and a rejected status raises the
 * entry's write message as a property exception.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "TovaOcaJsonValue.h"
#include "TovaOcaValueProperty.h"

namespace TVAL {

// A value the user interface reads and writes: one AES70 getter or setter per call.
template <class Interface, class T>
class TovaOcaActuatorProperty : public TovaOcaValueProperty<Interface, T, TovaOcaActuatorProperty<Interface, T>> {
    using Base = TovaOcaValueProperty<Interface, T, TovaOcaActuatorProperty<Interface, T>>;
    using Access = typename Base::Access;

public:
    using Base::Base;

    // body.at throws the JSON library's out-of-range error when the key's member is missing;
    // conversion errors from fromJsonValue also pass through unwrapped.
    void fromJson(const nlohmann::json& body) override { write(fromJsonValue<T>(body.at(this->getKey()))); }

    virtual void write(T value)
    {
        const auto object = this->template getTypedObject<Interface>();
        // For switches NotImplemented also counts as success; every other entry accepts only OK.
        if (!Access::succeeded(Access::set(*object, std::move(value)))) this->fail(Access::WriteFailed);
    }
};

// The instances frames and channels use, compiled once.
extern template class TovaOcaActuatorProperty<OCAModel::IOcaBooleanActuator, bool>;
extern template class TovaOcaActuatorProperty<OCAModel::IOcaFloat32Actuator, float>;
extern template class TovaOcaActuatorProperty<OCAModel::IOcaGain, float>;
extern template class TovaOcaActuatorProperty<OCAModel::IOcaSwitch, std::uint16_t>;
extern template class TovaOcaActuatorProperty<OCAModel::IOcaPowerManager, std::uint8_t>;
extern template class TovaOcaActuatorProperty<OCAModel::IOcaStringActuator, std::string>;

}  // namespace TVAL
