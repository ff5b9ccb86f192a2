#pragma once

// The AES70 classes of one value: a setting or a reading, with or without its limits. Their
// visitors differ only in the getter, the setter and the member names, so one template serves them
// all and the table at the end names each class's.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "IOcaBooleanActuator.h"
#include "IOcaBooleanSensor.h"
#include "IOcaFloat32Actuator.h"
#include "IOcaFloat32Sensor.h"
#include "IOcaFrequencyActuator.h"
#include "IOcaGain.h"
#include "IOcaInt32Actuator.h"
#include "IOcaInt32Sensor.h"
#include "IOcaLevelSensor.h"
#include "IOcaTemperatureSensor.h"
#include "IOcaUint16Sensor.h"
#include "IOcaUint32Sensor.h"
#include "IOcaUint64Actuator.h"
#include "IOcaUint64Sensor.h"
#include "IOcaUint8Sensor.h"
#include "MemberValues.h"
#include "OcaObjectVisitors.h"

namespace Serialization {

// The member names of a value and of its limits, as a template argument.
struct ValueNames {
    static constexpr std::size_t capacity = 16;

    constexpr ValueNames(const char* value, const char* minimum = "", const char* maximum = "")
    {
        copy(value, valueName);
        copy(minimum, minimumName);
        copy(maximum, maximumName);
    }

    char valueName[capacity]{};
    char minimumName[capacity]{};
    char maximumName[capacity]{};

private:
    static constexpr void copy(const char* from, char (&to)[capacity])
    {
        for (std::size_t i = 0; from[i] != '\0'; ++i) to[i] = from[i];
    }
};

// When a reading is shown: always, or (typed sensors) only while the reading state is Valid.
enum class ReadingShown { Always, WhileValid };

namespace detail {

// What a getter reads: the value alone, or the value with its minimum and maximum.
template <typename Getter>
struct GetterOf;
template <class Model_, typename Value_>
struct GetterOf<OCAModel::OcaStatus (Model_::*)(Value_&)> {
    using Model = Model_;
    using Value = Value_;
    static constexpr bool limits = false;
};
template <class Model_, typename Value_>
struct GetterOf<OCAModel::OcaStatus (Model_::*)(Value_&, Value_&, Value_&)> {
    using Model = Model_;
    using Value = Value_;
    static constexpr bool limits = true;
};

}  // namespace detail

// The visitor of a class whose own members are one value read by `Get` (with the limits when the
// getter gives them; all left out when it fails) and, for actuators, written by `Set` (nullptr for
// sensors). Sensors render their reading state first; with ReadingShown::WhileValid the value is
// null unless that state is Valid, while the limits stay.
template <auto Get, auto Set, ValueNames names, ReadingShown shown = ReadingShown::Always>
class ValueVisitor
    : public VisitorOf<ValueVisitor<Get, Set, names, shown>, typename detail::GetterOf<decltype(Get)>::Model,
                       std::conditional_t<std::is_same_v<decltype(Set), std::nullptr_t>, OcaSensorVisitor,
                                          OcaActuatorVisitor>> {
    using Getter = detail::GetterOf<decltype(Get)>;
    using Model = typename Getter::Model;
    using Value = typename Getter::Value;
    static constexpr bool isSensor = std::is_same_v<decltype(Set), std::nullptr_t>;
    using Base = std::conditional_t<isSensor, OcaSensorVisitor, OcaActuatorVisitor>;

public:
    static void writeMembers(JsonWriter& out, Model& model)
    {
        bool valueShown = true;
        if constexpr (shown == ReadingShown::WhileValid) {
            valueShown = Base::writeMembers(out, model) == OCAModel::OcaSensorReadingState::Valid;
        } else {
            Base::writeMembers(out, model);
        }
        Value value{};
        if constexpr (Getter::limits) {
            Value minimum{}, maximum{};
            if (!OCAModel::isOk((model.*Get)(value, minimum, maximum))) return;
            out.member(names.minimumName, minimum);
            out.member(names.maximumName, maximum);
        } else if (!OCAModel::isOk((model.*Get)(value))) {
            return;
        }
        if (valueShown) {
            out.member(names.valueName, value);
        } else {
            out.member(names.valueName, nullptr);
        }
    }

    static void applyMembers(const nlohmann::json& body, Model& model)
    {
        if constexpr (!isSensor) {
            const std::string_view name = names.valueName;
            if (auto it = body.find(name); it != body.end()) (model.*Set)(MemberValues::as<Value>(*it, name));
        }
        Base::applyMembers(body, model);
    }
};

inline constexpr ValueNames settingNames{"Setting", "MinSetting", "MaxSetting"};
inline constexpr ValueNames readingNames{"Reading", "MinReading", "MaxReading"};

using OcaGainVisitor = ValueVisitor<&OCAModel::IOcaGain::GetGain, &OCAModel::IOcaGain::SetGain,
                                    ValueNames{"Gain", "MinGain", "MaxGain"}>;
using OcaFrequencyActuatorVisitor =
    ValueVisitor<&OCAModel::IOcaFrequencyActuator::GetFrequency, &OCAModel::IOcaFrequencyActuator::SetFrequency,
                 ValueNames{"Frequency", "MinFrequency", "MaxFrequency"}>;
using OcaBooleanActuatorVisitor = ValueVisitor<&OCAModel::IOcaBooleanActuator::GetSetting,
                                               &OCAModel::IOcaBooleanActuator::SetSetting, ValueNames{"Setting"}>;
// Numeric actuators; numbers keep the kind of `Value`.
template <typename Value, class Interface>
using OcaTypedActuatorVisitor = ValueVisitor<&Interface::GetSetting, &Interface::SetSetting, settingNames>;

// Level and temperature readings are shown whatever the reading state says.
using OcaLevelSensorVisitor = ValueVisitor<&OCAModel::IOcaLevelSensor::GetReading, nullptr, readingNames>;
using OcaTemperatureSensorVisitor = ValueVisitor<&OCAModel::IOcaTemperatureSensor::GetReading, nullptr, readingNames>;
using OcaBooleanSensorVisitor = ValueVisitor<&OCAModel::IOcaBooleanSensor::GetReading, nullptr, ValueNames{"Reading"}>;
// Numeric sensors: the reading only while it is valid.
template <typename Value, class Interface>
using OcaTypedSensorVisitor = ValueVisitor<&Interface::GetReading, nullptr, readingNames, ReadingShown::WhileValid>;

}  // namespace Serialization
