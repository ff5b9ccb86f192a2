/*
 * Maps each AES70 interface to the status-returning getter and setter a binding calls, and to the
 * texts its failures carry. Value bindings pick TovaOcaPropertyAccess<Interface> by interface and
 * require its Value to match the binding's type. They call get on reads and set on writes, and
 * test a write's status with succeeded, which StrictWrite supplies unless an entry defines its
 * own. Sensor entries have neither set nor succeeded, so they serve read-only bindings.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "OCAModel.h"

namespace TVAL {

// The AES70 call behind each templated binding and the messages raised when it fails: one entry
// per interface, each with its value type. Ranges that getters also report are not used.
template <class Interface>
struct TovaOcaPropertyAccess;

namespace AccessDetail {

using OCAModel::OcaStatus;

// A write succeeds only with status 0 unless the entry says otherwise.
struct StrictWrite {
    // isOk decides alone; any other status, not implemented included, fails the write.
    static bool succeeded(OcaStatus status) { return OCAModel::isOk(status); }
};

// Numeric getters that report the value with its minimum and maximum.
template <class T, class Object, class Getter>
OcaStatus withoutRange(Object& object, Getter getter, T& value)
{
    // The range is read into value-initialised locals and then dropped, so the getter always
    // receives defined outputs.
    T minimum{}, maximum{};
    return (object.*getter)(value, minimum, maximum);
}

// AES70 power states.
inline constexpr OCAModel::OcaPowerState Working = 1;
inline constexpr OCAModel::OcaPowerState Standby = 2;

}  // namespace AccessDetail

// The boolean actuator's GetSetting reports no range, so it is called directly.
template <>
struct TovaOcaPropertyAccess<OCAModel::IOcaBooleanActuator> : AccessDetail::StrictWrite {
    using Value = bool;
    static constexpr const char* ReadFailed = "Can not read value.";
    static constexpr const char* WriteFailed = "Can not set value.";
    static OCAModel::OcaStatus get(OCAModel::IOcaBooleanActuator& o, bool& v) { return o.GetSetting(v); }
    static OCAModel::OcaStatus set(OCAModel::IOcaBooleanActuator& o, bool v) { return o.SetSetting(v); }
};

template <>
struct TovaOcaPropertyAccess<OCAModel::IOcaFloat32Actuator> : AccessDetail::StrictWrite {
    using Value = float;
    static constexpr const char* ReadFailed = "Can not read setting.";
    static constexpr const char* WriteFailed = "Can not read setting.";  // the read's text, as the user interface knows it
    static OCAModel::OcaStatus get(OCAModel::IOcaFloat32Actuator& o, float& v)
    {
        // The float actuator's GetSetting also reports a minimum and maximum, which withoutRange
        // discards.
        return AccessDetail::withoutRange(o, &OCAModel::IOcaFloat32Actuator::GetSetting, v);
    }
    static OCAModel::OcaStatus set(OCAModel::IOcaFloat32Actuator& o, float v) { return o.SetSetting(v); }
};

template <>
struct TovaOcaPropertyAccess<OCAModel::IOcaGain> : AccessDetail::StrictWrite {
    using Value = float;
    static constexpr const char* ReadFailed = "Can not read gain value.";
    static constexpr const char* WriteFailed = "Gain value can not be set";
    static OCAModel::OcaStatus get(OCAModel::IOcaGain& o, float& v)
    {
        return AccessDetail::withoutRange(o, &OCAModel::IOcaGain::GetGain, v);
    }
    static OCAModel::OcaStatus set(OCAModel::IOcaGain& o, float v) { return o.SetGain(v); }
};

// No StrictWrite base here, because this entry defines its own succeeded.
template <>
struct TovaOcaPropertyAccess<OCAModel::IOcaSwitch> {
    using Value = std::uint16_t;
    static constexpr const char* ReadFailed = "Can not get the reading from this switch.";
    static constexpr const char* WriteFailed = "Can not set switch position.";
    static OCAModel::OcaStatus get(OCAModel::IOcaSwitch& o, std::uint16_t& v)
    {
        return AccessDetail::withoutRange(o, &OCAModel::IOcaSwitch::GetPosition, v);
    }
    static OCAModel::OcaStatus set(OCAModel::IOcaSwitch& o, std::uint16_t v) { return o.SetPosition(v); }
    // Switches whose positions are set by the device itself answer "not implemented"; the user
    // interface treats that as done.
    static bool succeeded(OCAModel::OcaStatus status)
    {
        return status == OCAModel::OcaStatusCode::OK || status == OCAModel::OcaStatusCode::NotImplemented;
    }
};

// The user interface sees power as on (1) or off (0), not as the AES70 state.
template <>
struct TovaOcaPropertyAccess<OCAModel::IOcaPowerManager> : AccessDetail::StrictWrite {
    using Value = std::uint8_t;
    static constexpr const char* ReadFailed = "Can not get power state.";
    static constexpr const char* WriteFailed = "Power state can not be set.";
    static OCAModel::OcaStatus get(OCAModel::IOcaPowerManager& o, std::uint8_t& v)
    {
        // Starts at 0, so a failed GetState still leaves a defined value.
        OCAModel::OcaPowerState state = 0;
        const auto status = o.GetState(state);
        // Only Working reads as 1; Standby or any other state reads as 0. v is set even on a
        // failed status, but read() then throws ReadFailed.
        v = state == AccessDetail::Working ? 1 : 0;
        return status;
    }
    static OCAModel::OcaStatus set(OCAModel::IOcaPowerManager& o, std::uint8_t v)
    {
        // Any nonzero value sets Working and 0 sets Standby; a body value of 256, cut to 8 bits by
        // fromJsonValue, becomes 0 and so means Standby.
        return o.SetState(v != 0 ? AccessDetail::Working : AccessDetail::Standby);
    }
};

template <>
struct TovaOcaPropertyAccess<OCAModel::IOcaStringActuator> : AccessDetail::StrictWrite {
    using Value = std::string;
    static constexpr const char* ReadFailed = "Can not get string value.";
    static constexpr const char* WriteFailed = "Can not set string value.";
    static OCAModel::OcaStatus get(OCAModel::IOcaStringActuator& o, std::string& v) { return o.GetSetting(v); }
    // The text is taken by value and moved into the setter.
    static OCAModel::OcaStatus set(OCAModel::IOcaStringActuator& o, std::string v) { return o.SetSetting(std::move(v)); }
};

// Sensors: the reading only.
template <class Interface, class T>
struct RangedSensorAccess {
    using Value = T;
    // One read text is shared by every ranged sensor, whatever it measures.
    static constexpr const char* ReadFailed = "Can not read sensor type.";
    // Interface must declare GetReading taking the value, the minimum and the maximum, all of type
    // T.
    static OCAModel::OcaStatus get(Interface& o, T& v) { return AccessDetail::withoutRange(o, &Interface::GetReading, v); }
};

template <>
struct TovaOcaPropertyAccess<OCAModel::IOcaUint8Sensor> : RangedSensorAccess<OCAModel::IOcaUint8Sensor, std::uint8_t> {};
template <>
struct TovaOcaPropertyAccess<OCAModel::IOcaFloat32Sensor> : RangedSensorAccess<OCAModel::IOcaFloat32Sensor, float> {};
template <>
struct TovaOcaPropertyAccess<OCAModel::IOcaLevelSensor> : RangedSensorAccess<OCAModel::IOcaLevelSensor, float> {};
template <>
struct TovaOcaPropertyAccess<OCAModel::IOcaUint64Sensor>
    : RangedSensorAccess<OCAModel::IOcaUint64Sensor, std::uint64_t> {};

// Boolean and string sensors report no range, so their getters are called directly; the string
// sensor reads through GetString rather than GetReading.
template <>
struct TovaOcaPropertyAccess<OCAModel::IOcaBooleanSensor> {
    using Value = bool;
    static constexpr const char* ReadFailed = "Can not read value.";
    static OCAModel::OcaStatus get(OCAModel::IOcaBooleanSensor& o, bool& v) { return o.GetReading(v); }
};

template <>
struct TovaOcaPropertyAccess<OCAModel::IOcaStringSensor> {
    using Value = std::string;
    static constexpr const char* ReadFailed = "Can not read value.";
    static OCAModel::OcaStatus get(OCAModel::IOcaStringSensor& o, std::string& v) { return o.GetString(v); }
};

}  // namespace TVAL
