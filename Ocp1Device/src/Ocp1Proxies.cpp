/*
 * Builds the object-model interface objects that stand for objects found on an OCP.1 device. A
 * template chain Root, Worker and Sensor layers the members of each level of the class tree over
 * one ObjectAccess. Concrete classes add their own properties, each getter naming the property ID
 * it reads and each setter its property and operation. Typed results pass through take, so a value
 * of an unexpected type becomes BadFormat rather than a wrong conversion. makeProxy chooses the
 * class from the object's kind, and uses the class ID to pick Mute.
 */
#include "Ocp1Proxies.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "OCAModel.h"
#include "Ocp1ModelValues.h"
#include "Ocp1ObjectAccess.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"

namespace Ocp1Device {

// Named, not anonymous: in a unity build these generic names meet other files' helpers.
namespace proxies {

using namespace OCAModel;
namespace Status = OcaStatusCode;
using Ocp1::ClassKind;
using Ocp1::Operation;
using Ocp1::PropertyID;

// The value as T; BadFormat when the device answered another type than its class has.
template <class T>
OcaStatus take(const Ocp1::PropertyValue& value, T& out)
{
    // valueIf gives no value when the variant holds another type; out is then left untouched,
    // which callers such as Block::GetType rely on.
    const T* held = Ocp1::valueIf<T>(value);
    if (!held) return Status::BadFormat;
    out = *held;
    return Status::OK;
}

template <class Interface>
class Root : public Interface {
public:
    // The interface is built with the class ID and version the device reported; access_ keeps its
    // own copy of number, kind and class.
    Root(ProxyContext& context, const Ocp1::ObjectInfo& object)
        : Interface(object.classIdentification.classID, object.classIdentification.version),
          access_(context, object),
          context_(context)
    {
    }

    // The object's identity never fails: it is how a controller finds the object at all.
    OcaONo GetObjectNumber() override { return access_.ono(); }
    // Property 1.4 holds lockable; Lock and Unlock go through invoke because they change nothing
    // the snapshot holds.
    OcaStatus GetLockable(bool& lockable) override { return get({1, 4}, lockable); }
    OcaStatus Lock() override { return invoke(Operation::Lock); }
    OcaStatus Unlock() override { return invoke(Operation::Unlock); }
    OcaStatus GetRole(std::string& role) override
    {
        // The role comes from the fetched tree only; no device call is made.
        return fromTree([&](const Ocp1::ObjectInfo& object) { role = object.role; });
    }

protected:
    template <class T>
    OcaStatus get(PropertyID property, T& value)
    {
        ObjectAccess::Reading reading;
        // Any non-OK status from read passes through unchanged, and value keeps its prior content.
        if (const auto status = access_.read(property, false, reading); !isOk(status)) return status;
        return take(reading.value, value);
    }

    template <class T>
    OcaStatus getRanged(PropertyID property, T& value, T& minimum, T& maximum)
    {
        // All three are converted into temporaries and assigned only when every conversion
        // succeeds, so a failure leaves the caller's outputs as they were. Dereferencing minimum
        // and maximum relies on read returning OK with ranged=true only when both are present.
        ObjectAccess::Reading reading;
        if (const auto status = access_.read(property, true, reading); !isOk(status)) return status;
        T v{};
        T min{};
        T max{};
        // All three takes run before the loop starts, and the first failure in order value,
        // minimum, maximum is the one returned.
        for (const auto status : {take(reading.value, v), take(*reading.minimum, min), take(*reading.maximum, max)}) {
            if (!isOk(status)) return status;
        }
        value = v;
        minimum = min;
        maximum = max;
        return Status::OK;
    }

    // A list of the wire's items as the object model's.
    template <class WireItem, class ModelItem, class Convert>
    OcaStatus getList(PropertyID property, std::vector<ModelItem>& items, Convert convert)
    {
        std::vector<WireItem> wire;
        // items is cleared only after a successful read, so on failure it keeps its previous
        // content.
        if (const auto status = get(property, wire); !isOk(status)) return status;
        items.clear();
        std::transform(wire.begin(), wire.end(), std::back_inserter(items), convert);
        return Status::OK;
    }

    OcaStatus set(PropertyID property, Operation setter, Ocp1::PropertyValue value)
    {
        return access_.write(property, setter, std::move(value));
    }

    // A method without parameters or results that changes nothing the snapshot holds.
    OcaStatus invoke(Operation operation)
    {
        // NotImplemented is returned when the class lacks the operation, even when no device
        // answers.
        const auto method = access_.methodOf(operation);
        if (!method) return Status::NotImplemented;
        const auto reply = access_.call(*method, 0, {});
        // No reply means no device answers, and there is nothing in the snapshot to serve instead.
        return reply ? reply->status : Status::DeviceError;
    }

    // Reads what the tree fetch cached; never goes over the wire.
    template <class Read>
    OcaStatus fromTree(Read&& read)
    {
        Ocp1::ObjectInfo object;
        // read runs only once the object is found with its class unchanged; otherwise its status,
        // such as BadONo, is returned.
        if (const auto status = access_.object(object); !isOk(status)) return status;
        read(object);
        return Status::OK;
    }

    ObjectAccess access_;
    ProxyContext& context_;
};

template <class Interface>
class Worker : public Root<Interface> {
public:
    using Root<Interface>::Root;

    // Worker properties in this layout: 2.1 enabled, 2.2 ports, 2.3 label, 2.5 latency. Owner is
    // served from the tree.
    OcaStatus GetEnabled(bool& enabled) override { return this->get({2, 1}, enabled); }
    OcaStatus SetEnabled(bool enabled) override { return this->set({2, 1}, Operation::SetEnabled, enabled); }
    OcaStatus GetPorts(std::vector<OcaPort>& ports) override
    {
        return this->template getList<Ocp1::Port>({2, 2}, ports, modelPort);
    }
    OcaStatus GetLabel(std::string& label) override { return this->get({2, 3}, label); }
    OcaStatus SetLabel(std::string label) override
    {
        return this->set({2, 3}, Operation::SetLabel, std::move(label));
    }
    OcaStatus GetOwner(OcaONo& owner) override
    {
        return this->fromTree([&](const Ocp1::ObjectInfo& object) { owner = object.owner; });
    }
    OcaStatus GetLatency(float& latency) override { return this->get({2, 5}, latency); }
};

template <class Interface>
class Sensor : public Worker<Interface> {
public:
    using Worker<Interface>::Worker;

    OcaStatus GetReadingState(OcaSensorReadingState& state) override
    {
        // The state is read as a byte and cast; on failure the output is left unchanged.
        std::uint8_t raw = 0;
        const auto status = this->get({3, 1}, raw);
        if (isOk(status)) state = static_cast<OcaSensorReadingState>(raw);
        return status;
    }
};

// ---- classes without values of their own

class PlainRoot final : public Root<IOcaRoot> {
public:
    using Root::Root;
};

class PlainManager final : public Root<IOcaManager> {
public:
    using Root::Root;
};

class PlainWorker final : public Worker<IOcaWorker> {
public:
    using Worker::Worker;
};

class PlainActuator final : public Worker<IOcaActuator> {
public:
    using Worker::Worker;
};

class PlainSensor final : public Sensor<IOcaSensor> {
public:
    using Sensor::Sensor;
};

// Agent derives from Root, not Worker, so its label is property 2.1 rather than the worker's 2.3.
class Agent final : public Root<IOcaAgent> {
public:
    using Root::Root;
    OcaStatus GetLabel(std::string& label) override { return get({2, 1}, label); }
    OcaStatus SetLabel(std::string label) override { return set({2, 1}, Operation::SetLabel, std::move(label)); }
    OcaStatus GetOwner(OcaONo& owner) override
    {
        return fromTree([&](const Ocp1::ObjectInfo& object) { owner = object.owner; });
    }
};

// ---- blocks

class Block final : public Worker<IOcaBlock> {
public:
    using Worker::Worker;

    // Fetched with the tree's values; 0 when the device did not tell it.
    OcaONo GetType() override
    {
        // Stays 0 when the object is gone (fromTree's status is ignored), when 3.1 is absent, or
        // when it holds another type, since take then leaves type untouched.
        OcaONo type = 0;
        fromTree([&](const Ocp1::ObjectInfo& object) {
            const Ocp1::PropertyState* state = object.property({3, 1});
            if (state && state->value) take(*state->value, type);
        });
        return type;
    }

    OcaStatus GetMembers(std::vector<OcaObjectIdentification>& members) override
    {
        std::vector<Ocp1::ObjectIdentification> wire;
        // Members come only from the snapshot, in block order, and are never fetched from the
        // device here.
        if (const auto status = access_.members(wire); !isOk(status)) return status;
        members.clear();
        std::transform(wire.begin(), wire.end(), std::back_inserter(members), modelIdentification);
        return Status::OK;
    }
};

// ---- actuators

template <class Interface, class T>
class RangedSetting final : public Worker<Interface> {
public:
    using Worker<Interface>::Worker;
    OcaStatus GetSetting(T& setting, T& minimum, T& maximum) override
    {
        // Setting is property 5.1 on every ranged actuator this class serves.
        return this->getRanged({5, 1}, setting, minimum, maximum);
    }
    OcaStatus SetSetting(T setting) override { return this->set({5, 1}, Operation::SetSetting, setting); }
};

template <class Interface, class T>
class PlainSetting final : public Worker<Interface> {
public:
    using Worker<Interface>::Worker;
    // Setting is also property 5.1 here, read without bounds for bool and string actuators.
    OcaStatus GetSetting(T& setting) override { return this->get({5, 1}, setting); }
    OcaStatus SetSetting(T setting) override { return this->set({5, 1}, Operation::SetSetting, std::move(setting)); }
};

// An OcaMute as a boolean actuator (muted is true). The catalogue knows no mute properties, so the
// snapshot holds none: every call goes to the device.
class Mute final : public Worker<IOcaBooleanActuator> {
public:
    using Worker::Worker;

    OcaStatus GetSetting(bool& setting) override
    {
        // The get and set methods are fixed IDs rather than catalogue lookups, since the catalogue
        // knows no mute operations.
        const auto reply = access_.call(kGetMute, 0, {});
        if (!reply) return Status::DeviceError;
        if (reply->status != Ocp1::StatusCode::OK) return reply->status;
        try {
            Ocp1::Reader reader(reply->parameters);
            // Only 1 counts as muted; 2 and any other byte read as not muted. A reply too short to
            // read gives BadFormat.
            setting = reader.u8() == kMuted;
        } catch (const Ocp1::DecodeError&) {
            return Status::BadFormat;
        }
        return Status::OK;
    }

    OcaStatus SetSetting(bool setting) override
    {
        Ocp1::Writer writer;
        // true is sent as 1 and false as 2, the two states the getter tells apart.
        writer.u8(setting ? kMuted : kUnmuted);
        const auto reply = access_.call(kSetMute, 1, writer.take());
        return reply ? reply->status : Status::DeviceError;
    }

private:
    static constexpr Ocp1::MethodID kGetMute{4, 1};
    static constexpr Ocp1::MethodID kSetMute{4, 2};
    static constexpr std::uint8_t kMuted = 1;  // OcaMuteState
    static constexpr std::uint8_t kUnmuted = 2;
};

class Gain final : public Worker<IOcaGain> {
public:
    using Worker::Worker;
    OcaStatus GetGain(float& gain, float& minimum, float& maximum) override
    {
        // Gain is property 4.1, a Float32 read with its bounds.
        return getRanged({4, 1}, gain, minimum, maximum);
    }
    OcaStatus SetGain(float gain) override { return set({4, 1}, Operation::SetGain, gain); }
};

class FrequencyActuator final : public Worker<IOcaFrequencyActuator> {
public:
    using Worker::Worker;
    OcaStatus GetFrequency(float& frequency, float& minimum, float& maximum) override
    {
        // Frequency is property 4.1, read with its bounds like gain.
        return getRanged({4, 1}, frequency, minimum, maximum);
    }
    OcaStatus SetFrequency(float frequency) override { return set({4, 1}, Operation::SetFrequency, frequency); }
};

class Switch final : public Worker<IOcaSwitch> {
public:
    using Worker::Worker;
    OcaStatus GetPosition(OcaPositionNumber& position, OcaPositionNumber& minimum, OcaPositionNumber& maximum) override
    {
        // Position is property 4.1 with bounds; names are 4.2 and enabled flags 4.3, which
        // writeOwn checks positions against.
        return getRanged({4, 1}, position, minimum, maximum);
    }
    OcaStatus SetPosition(OcaPositionNumber position) override
    {
        return set({4, 1}, Operation::SetPosition, position);
    }
    OcaStatus GetPositionNames(std::vector<std::string>& names) override { return get({4, 2}, names); }
    OcaStatus GetPositionEnableds(std::vector<bool>& enableds) override { return get({4, 3}, enableds); }

    // One position's flag is no property: asked of the device, or read from the list while none answers.
    OcaStatus GetPositionEnabled(OcaPositionNumber position, bool& enabled) override
    {
        // The method lookup comes first, so a class without this operation gives NotImplemented
        // even while no device answers.
        const auto method = access_.methodOf(Operation::GetPositionEnabled);
        if (!method) return Status::NotImplemented;
        Ocp1::Writer writer;
        writer.u16(position);
        // A reply, even a failing one, is final; only the absence of any reply falls back to the
        // list.
        if (const auto reply = access_.call(*method, 1, writer.take())) {
            if (reply->status != Ocp1::StatusCode::OK) return reply->status;
            try {
                Ocp1::Reader reader(reply->parameters);
                enabled = reader.boolean();
            } catch (const Ocp1::DecodeError&) {
                return Status::BadFormat;
            }
            return Status::OK;
        }
        std::vector<bool> enableds;
        if (const auto status = GetPositionEnableds(enableds); !isOk(status)) return status;
        // With enableds {true, false}, position 2 is not below the size 2 and gives
        // ParameterOutOfRange; position 1 gives false.
        if (position >= enableds.size()) return Status::ParameterOutOfRange;
        enabled = enableds[position];
        return Status::OK;
    }
};

// ---- sensors

template <class Interface, class T>
class RangedReading final : public Sensor<Interface> {
public:
    // The reading property is passed in, because basic and specialised sensors keep it under
    // different IDs.
    RangedReading(ProxyContext& context, const Ocp1::ObjectInfo& object, PropertyID reading)
        : Sensor<Interface>(context, object), reading_(reading)
    {
    }
    OcaStatus GetReading(T& reading, T& minimum, T& maximum) override
    {
        return this->getRanged(reading_, reading, minimum, maximum);
    }

private:
    const PropertyID reading_;  // 5.1 on the basic sensors, 4.1 on level and temperature sensors
};

class BooleanSensor final : public Sensor<IOcaBooleanSensor> {
public:
    using Sensor::Sensor;
    // The boolean reading is property 5.1, read without bounds.
    OcaStatus GetReading(bool& reading) override { return get({5, 1}, reading); }
};

class StringSensor final : public Sensor<IOcaStringSensor> {
public:
    using Sensor::Sensor;
    // The string reading is 5.1 and its maximum length 5.2.
    OcaStatus GetString(std::string& value) override { return get({5, 1}, value); }
    OcaStatus GetMaxLen(std::uint16_t& maxLen) override { return get({5, 2}, maxLen); }
};

class SweepData final : public Sensor<IOcaVeskImpedanceSweepDataSensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetReading(std::vector<float>& resistances, std::vector<float>& phases,
                         std::vector<float>& frequencies) override
    {
        Ocp1::ImpedanceSweep sweep;
        // The whole sweep is one structured property, 7.1, and its three lists are moved out only
        // on success.
        if (const auto status = get({7, 1}, sweep); !isOk(status)) return status;
        resistances = std::move(sweep.resistances);
        phases = std::move(sweep.phases);
        frequencies = std::move(sweep.frequencies);
        return Status::OK;
    }
};

// ---- managers

class DeviceManager final : public Root<IOcaDeviceManager> {
public:
    using Root::Root;
    // Device manager properties: 3.2 serial number, 3.3 model description, 3.4 device name.
    OcaStatus GetDeviceName(std::string& name) override { return get({3, 4}, name); }
    OcaStatus SetDeviceName(std::string name) override
    {
        return set({3, 4}, Operation::SetDeviceName, std::move(name));
    }
    OcaStatus GetSerialNumber(std::string& serialNumber) override { return get({3, 2}, serialNumber); }
    OcaStatus GetModelDescription(OcaModelDescription& description) override
    {
        Ocp1::ModelDescription wire;
        const auto status = get({3, 3}, wire);
        // description is converted and assigned only on success.
        if (isOk(status)) description = modelDescription(wire);
        return status;
    }

    // No property: asked of the device, or told from the tree (names as the classes have them) while
    // none answers.
    OcaStatus GetManagers(std::vector<OcaManagerDescriptor>& managers) override
    {
        const auto method = access_.methodOf(Operation::GetManagers);
        if (!method) return Status::NotImplemented;
        if (const auto reply = access_.call(*method, 0, {})) {
            if (reply->status != Ocp1::StatusCode::OK) return reply->status;
            try {
                Ocp1::Reader reader(reply->parameters);
                // Each descriptor is decoded in this order: object number u32, name string, class
                // ID, class version u16.
                managers = reader.list([](Ocp1::Reader& r) {
                    OcaManagerDescriptor manager;
                    manager.ObjectNumber = r.u32();
                    manager.Name = r.string();
                    manager.ClassID = r.classID();
                    manager.ClassVersion = r.u16();
                    return manager;
                });
            } catch (const Ocp1::DecodeError&) {
                return Status::BadFormat;
            }
            return Status::OK;
        }
        Ocp1::ObjectInfo self;
        // The self check makes a replaced or removed device manager answer BadONo rather than a
        // list.
        if (const auto status = access_.object(self); !isOk(status)) return status;
        managers.clear();
        for (const Ocp1::ObjectInfo& object : context_.binding().snapshot->objects()) {
            // Only top-level objects (owner 0) whose kind is a manager or derives from one are
            // listed, in snapshot order.
            if (object.owner != 0 || !Ocp1::isA(object.kind, ClassKind::Manager)) continue;
            std::string name(Ocp1::classInfo(object.kind).name);
            // The leading "Oca" of the class name is dropped, so a class named OcaDeviceManager is
            // listed as DeviceManager.
            if (name.starts_with("Oca")) name.erase(0, 3);
            managers.emplace_back(object.ono, name, object.classIdentification.classID,
                                  object.classIdentification.version);
        }
        return Status::OK;
    }
};

class FirmwareManager final : public Root<IOcaFirmwareManager> {
public:
    using Root::Root;
    OcaStatus GetComponentVersions(std::vector<OcaVersion>& versions) override
    {
        // Component versions are property 3.1, a list converted item by item through modelVersion.
        return getList<Ocp1::Version>({3, 1}, versions, modelVersion);
    }
};

class PowerManager final : public Root<IOcaPowerManager> {
public:
    using Root::Root;
    // Power state is property 3.1, read and set as the model's OcaPowerState.
    OcaStatus GetState(OcaPowerState& state) override { return get({3, 1}, state); }
    OcaStatus SetState(OcaPowerState state) override { return set({3, 1}, Operation::SetState, state); }
};

// The instance's own: subscriptions are fanned out locally from the link's, which cover every object.
class SubscriptionManager final : public Root<IOcaSubscriptionManager> {
public:
    using Root::Root;
    OcaStatus AddSubscription(OcaEvent event, std::weak_ptr<IOcaEventHandler> subscriber,
                              OcaBlob subscriberContext) override
    {
        // Subscriptions are kept by the context, not sent to the device.
        return context_.addSubscription(event, subscriber, std::move(subscriberContext));
    }
    OcaStatus RemoveSubscription(OcaEvent event, std::weak_ptr<IOcaEventHandler> subscriber) override
    {
        return context_.removeSubscription(event, subscriber);
    }
};

}  // namespace proxies

bool isMute(const Ocp1::ClassID& classID)
{
    // The check is a prefix match: {1,1,1,2} and longer IDs such as {1,1,1,2,5} match, while
    // {1,1,1} is too short and does not.
    static const Ocp1::ClassID mute{1, 1, 1, 2};
    return classID.size() >= mute.size() && std::equal(mute.begin(), mute.end(), classID.begin());
}

std::unique_ptr<OCAModel::IOcaRoot> makeProxy(ProxyContext& c, const Ocp1::ObjectInfo& o)
{
    using namespace proxies;
    using Ocp1::ClassKind;
    using Ocp1::PropertyID;
    // Actuator and BasicActuator also check the class ID, since the kind alone does not single out
    // a mute. Sensors pass the reading's property, 5.1 or 4.1.
    switch (o.kind) {
    case ClassKind::Root: return std::make_unique<PlainRoot>(c, o);
    case ClassKind::Worker: return std::make_unique<PlainWorker>(c, o);
    case ClassKind::Actuator:
    case ClassKind::BasicActuator:
        if (isMute(o.classIdentification.classID)) return std::make_unique<Mute>(c, o);
        return std::make_unique<PlainActuator>(c, o);
    case ClassKind::BooleanActuator: return std::make_unique<PlainSetting<IOcaBooleanActuator, bool>>(c, o);
    case ClassKind::Int32Actuator: return std::make_unique<RangedSetting<IOcaInt32Actuator, std::int32_t>>(c, o);
    case ClassKind::Uint64Actuator: return std::make_unique<RangedSetting<IOcaUint64Actuator, std::uint64_t>>(c, o);
    case ClassKind::Float32Actuator: return std::make_unique<RangedSetting<IOcaFloat32Actuator, float>>(c, o);
    case ClassKind::StringActuator: return std::make_unique<PlainSetting<IOcaStringActuator, std::string>>(c, o);
    case ClassKind::Switch: return std::make_unique<Switch>(c, o);
    case ClassKind::Gain: return std::make_unique<Gain>(c, o);
    case ClassKind::FrequencyActuator: return std::make_unique<FrequencyActuator>(c, o);
    case ClassKind::Sensor:
    case ClassKind::BasicSensor: return std::make_unique<PlainSensor>(c, o);
    case ClassKind::BooleanSensor: return std::make_unique<BooleanSensor>(c, o);
    case ClassKind::Int32Sensor:
        return std::make_unique<RangedReading<IOcaInt32Sensor, std::int32_t>>(c, o, PropertyID{5, 1});
    case ClassKind::Uint8Sensor:
        return std::make_unique<RangedReading<IOcaUint8Sensor, std::uint8_t>>(c, o, PropertyID{5, 1});
    case ClassKind::Uint16Sensor:
        return std::make_unique<RangedReading<IOcaUint16Sensor, std::uint16_t>>(c, o, PropertyID{5, 1});
    case ClassKind::Uint32Sensor:
        return std::make_unique<RangedReading<IOcaUint32Sensor, std::uint32_t>>(c, o, PropertyID{5, 1});
    case ClassKind::Uint64Sensor:
        return std::make_unique<RangedReading<IOcaUint64Sensor, std::uint64_t>>(c, o, PropertyID{5, 1});
    case ClassKind::Float32Sensor:
        return std::make_unique<RangedReading<IOcaFloat32Sensor, float>>(c, o, PropertyID{5, 1});
    case ClassKind::StringSensor: return std::make_unique<StringSensor>(c, o);
    case ClassKind::LevelSensor:
        return std::make_unique<RangedReading<IOcaLevelSensor, float>>(c, o, PropertyID{4, 1});
    case ClassKind::TemperatureSensor:
        return std::make_unique<RangedReading<IOcaTemperatureSensor, float>>(c, o, PropertyID{4, 1});
    case ClassKind::ImpedanceSweepDataSensor: return std::make_unique<SweepData>(c, o);
    case ClassKind::Block: return std::make_unique<Block>(c, o);
    case ClassKind::Agent:
    // Agent and EventHandler share one proxy with label 2.1 and owner from the tree.
    case ClassKind::EventHandler: return std::make_unique<Agent>(c, o);
    case ClassKind::Manager: return std::make_unique<PlainManager>(c, o);
    case ClassKind::DeviceManager: return std::make_unique<DeviceManager>(c, o);
    case ClassKind::FirmwareManager: return std::make_unique<FirmwareManager>(c, o);
    case ClassKind::SubscriptionManager: return std::make_unique<SubscriptionManager>(c, o);
    case ClassKind::PowerManager: return std::make_unique<PowerManager>(c, o);
    }
    // Any kind not listed above gets a plain root, which serves only the root's members.
    return std::make_unique<PlainRoot>(c, o);
}

}  // namespace Ocp1Device
