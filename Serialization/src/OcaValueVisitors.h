#pragma once

// The AES70 classes of one value: a setting or a reading, with or without its limits. Their
// visitors differ only in the getter, the setter and the member names, so one template serves them
// all and the table at the end names each class's.

#include <cstddef>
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

// Sensors have no setter (nullptr); the rest are actuators.
template <auto Set>
using ValueBaseVisitor =
    std::conditional_t<std::is_same_v<decltype(Set), std::nullptr_t>, OcaSensorVisitor, OcaActuatorVisitor>;

}  // namespace detail

// The visitor of a class whose own members are one value read by `Get` (with its minimum and
// maximum when the getter gives them; all left out when it fails) and, for actuators, written by
// `Set` (nullptr for sensors). Sensors render their reading state first; with
// ReadingShown::WhileValid the value is null unless that state is Valid, while the limits stay.
template <auto Get, auto Set, Name value, Name minimum = "", Name maximum = "",
          ReadingShown shown = ReadingShown::Always>
class ValueVisitor
    : public VisitorOf<ValueVisitor<Get, Set, value, minimum, maximum, shown>,
                       typename detail::GetterOf<decltype(Get)>::Model, detail::ValueBaseVisitor<Set>> {
    using Getter = detail::GetterOf<decltype(Get)>;
    using Model = typename Getter::Model;
    using Value = typename Getter::Value;
    using Base = detail::ValueBaseVisitor<Set>;
    static constexpr bool isSensor = std::is_same_v<Base, OcaSensorVisitor>;

public:
    static void writeMembers(JsonWriter& out, Model& model)
    {
        bool valueShown = true;
        if constexpr (shown == ReadingShown::WhileValid) {
            valueShown = Base::writeMembers(out, model) == OCAModel::OcaSensorReadingState::Valid;
        } else {
            Base::writeMembers(out, model);
        }
        Value current{};
        if constexpr (Getter::limits) {
            Value lowest{}, highest{};
            if (!OCAModel::isOk((model.*Get)(current, lowest, highest))) return;
            out.member(minimum.view(), lowest);
            out.member(maximum.view(), highest);
        } else if (!OCAModel::isOk((model.*Get)(current))) {
            return;
        }
        if (valueShown) {
            out.member(value.view(), current);
        } else {
            out.member(value.view(), nullptr);
        }
    }

    static void applyMembers(const nlohmann::json& body, Model& model)
    {
        if constexpr (!isSensor) {
            if (auto it = body.find(value.view()); it != body.end())
                (model.*Set)(MemberValues::as<Value>(*it, value.view()));
        }
        Base::applyMembers(body, model);
    }
};

using OcaGainVisitor = ValueVisitor<&OCAModel::IOcaGain::GetGain, &OCAModel::IOcaGain::SetGain, "Gain", "MinGain",
                                    "MaxGain">;
using OcaFrequencyActuatorVisitor =
    ValueVisitor<&OCAModel::IOcaFrequencyActuator::GetFrequency, &OCAModel::IOcaFrequencyActuator::SetFrequency,
                 "Frequency", "MinFrequency", "MaxFrequency">;
using OcaBooleanActuatorVisitor =
    ValueVisitor<&OCAModel::IOcaBooleanActuator::GetSetting, &OCAModel::IOcaBooleanActuator::SetSetting, "Setting">;
// Numeric actuators; numbers keep the kind of `Value`.
template <typename Value, class Interface>
using OcaTypedActuatorVisitor =
    ValueVisitor<&Interface::GetSetting, &Interface::SetSetting, "Setting", "MinSetting", "MaxSetting">;

// Level and temperature readings are shown whatever the reading state says.
using OcaLevelSensorVisitor =
    ValueVisitor<&OCAModel::IOcaLevelSensor::GetReading, nullptr, "Reading", "MinReading", "MaxReading">;
using OcaTemperatureSensorVisitor =
    ValueVisitor<&OCAModel::IOcaTemperatureSensor::GetReading, nullptr, "Reading", "MinReading", "MaxReading">;
using OcaBooleanSensorVisitor = ValueVisitor<&OCAModel::IOcaBooleanSensor::GetReading, nullptr, "Reading">;
// Numeric sensors: the reading only while it is valid.
template <typename Value, class Interface>
using OcaTypedSensorVisitor = ValueVisitor<&Interface::GetReading, nullptr, "Reading", "MinReading", "MaxReading",
                                           ReadingShown::WhileValid>;

}  // namespace Serialization
