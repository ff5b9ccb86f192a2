#pragma once

// The AES70 classes this system speaks OCP.1 with: which class an ID names (or, for a class we do
// not know, its nearest known ancestor), the method that performs each operation on it, and the
// wire type of each property, which a PropertyChanged notification's value does not describe
// itself. Shared by the device side (the simulator's front) and the controller side (the driver).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "Ocp1Reader.h"
#include "Ocp1Types.h"
#include "Ocp1Writer.h"

namespace Ocp1 {

enum class ClassKind : std::uint8_t {
    Root,
    Worker,
    Actuator,
    BasicActuator,
    BooleanActuator,
    Int32Actuator,
    Uint64Actuator,
    Float32Actuator,
    StringActuator,
    Switch,
    Gain,
    FrequencyActuator,
    Sensor,
    BasicSensor,
    BooleanSensor,
    Int32Sensor,
    Uint8Sensor,
    Uint16Sensor,
    Uint32Sensor,
    Uint64Sensor,
    Float32Sensor,
    StringSensor,
    LevelSensor,
    TemperatureSensor,
    ImpedanceSweepDataSensor,  // our own class, under the proprietary escape of the sensor class
    Block,
    Agent,
    EventHandler,
    Manager,
    DeviceManager,
    FirmwareManager,
    SubscriptionManager,
    PowerManager,
};

struct ClassInfo {
    ClassKind kind;
    std::string_view name;  // as AES70 names it, e.g. "OcaGain"
    ClassID classID;
    std::optional<ClassKind> parent;  // none for OcaRoot
};

const ClassInfo& classInfo(ClassKind kind);
// The class with exactly this ID; none for a class we do not know.
const ClassInfo* findClass(const ClassID& id);
// The class with this ID, or else its nearest ancestor we know: a device's own subclass is then
// served as what it extends. OcaRoot for an ID outside the AES70 tree.
const ClassInfo& nearestKnownClass(const ClassID& id);
// True when kind is ancestor or derives from it.
bool isA(ClassKind kind, ClassKind ancestor);

// What a method does, independent of the method ID it has in a given class (GetLabel is 2.8 on a
// worker and 2.1 on an agent; GetReading 4.1 on a level sensor and 5.1 on the basic sensors).
enum class Operation : std::uint8_t {
    GetClassIdentification,
    GetLockable,
    Lock,
    Unlock,
    GetRole,
    GetEnabled,
    SetEnabled,
    GetPorts,
    GetLabel,
    SetLabel,
    GetOwner,
    GetLatency,
    GetGain,
    SetGain,
    GetFrequency,
    SetFrequency,
    GetPosition,
    SetPosition,
    GetPositionNames,
    GetPositionEnabled,
    GetPositionEnableds,
    GetSetting,
    SetSetting,
    GetReadingState,
    GetReading,
    GetString,
    GetMaxLen,
    GetType,
    GetMembers,
    GetMembersRecursive,
    GetState,
    SetState,
    GetComponentVersions,
    GetSerialNumber,
    GetDeviceName,
    SetDeviceName,
    GetModelDescription,
    GetManagers,
    AddSubscription,
    RemoveSubscription,
    OnEvent,
};

std::string_view nameOf(Operation operation);
// Operations that change what the device holds (setters, locks), as opposed to reads.
bool changesState(Operation operation);

// The method performing the operation on objects of this class, defined by the class or inherited;
// none when the class has no such method.
std::optional<MethodID> methodOf(ClassKind kind, Operation operation);
// The operation this method ID performs on objects of this class; none for a method we do not serve
// or know (the unused slots of a class among them).
std::optional<Operation> operationOf(ClassKind kind, MethodID method);

// Wire types of property values. The order is that of PropertyValue's alternatives.
enum class ValueType : std::uint8_t {
    Boolean,
    Int32,
    Uint8,   // also enumerations such as OcaSensorReadingState and OcaPowerState
    Uint16,
    Uint32,  // also object numbers
    Uint64,
    Float32,
    String,
    ClassID,
    StringList,
    BooleanList,
    PortList,
    ObjectIdentificationList,
    VersionList,
    ModelDescription,
    ImpedanceSweep,
};

struct Port {
    ONo owner = 0;
    std::uint8_t mode = 0;  // OcaPortMode: 1 input, 2 output
    std::uint16_t index = 0;
    std::string name;
    bool operator==(const Port&) const = default;
};

struct ModelDescription {
    std::string manufacturer;
    std::string name;
    std::string version;
    bool operator==(const ModelDescription&) const = default;
};

// The reading of the impedance sweep data sensor: three lists of equal length, one entry per point,
// sent one after the other (our own convention, as is the class).
struct ImpedanceSweep {
    std::vector<float> resistances;
    std::vector<float> phases;
    std::vector<float> frequencies;
    bool operator==(const ImpedanceSweep&) const = default;
};

// A value of a rarely used, large type kept on the heap, so that it does not widen every property
// value of every snapshot (most are numbers). Immutable, so copies share it.
template <class T>
class Boxed {
public:
    Boxed() : value_(std::make_shared<const T>()) {}
    Boxed(T value) : value_(std::make_shared<const T>(std::move(value))) {}  // implicit: a T is a value
    const T& get() const { return *value_; }
    operator const T&() const { return *value_; }
    const T* operator->() const { return value_.get(); }
    bool operator==(const Boxed& other) const { return *value_ == *other.value_; }

private:
    std::shared_ptr<const T> value_;  // never null
};

using PropertyValue =
    std::variant<bool, std::int32_t, std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, float, std::string,
                 ClassID, std::vector<std::string>, std::vector<bool>, std::vector<Port>,
                 std::vector<ObjectIdentification>, std::vector<Version>, Boxed<ModelDescription>,
                 Boxed<ImpedanceSweep>>;

inline ValueType typeOf(const PropertyValue& value) { return static_cast<ValueType>(value.index()); }

// The value when it is a T (boxed or not); null otherwise.
template <class T>
const T* valueIf(const PropertyValue& value)
{
    if constexpr (std::is_same_v<T, ModelDescription> || std::is_same_v<T, ImpedanceSweep>) {
        const auto* boxed = std::get_if<Boxed<T>>(&value);
        return boxed ? &boxed->get() : nullptr;
    } else {
        return std::get_if<T>(&value);
    }
}
// Throws DecodeError when the bytes do not hold a value of the type.
PropertyValue readValue(Reader& reader, ValueType type);
void writeValue(Writer& writer, const PropertyValue& value);

struct PropertyInfo {
    std::string_view name;
    ValueType type;
    // The getter whose first result is the property's value (whose results, for the impedance
    // sweep); none for properties that only the class identification tells.
    std::optional<Operation> getter;
};

// The property of objects of this class, defined by the class or inherited; none when unknown.
std::optional<PropertyInfo> propertyOf(ClassKind kind, PropertyID property);

struct ClassProperty {
    PropertyID id;
    PropertyInfo info;
};
// Every property objects of this class have, OcaRoot's first, then each level down to the class.
std::vector<ClassProperty> propertiesOf(ClassKind kind);

}  // namespace Ocp1
