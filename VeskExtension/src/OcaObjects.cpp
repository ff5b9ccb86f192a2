/*
 * Implements each AES70 object of an amplifier as a thin adapter over a DeviceInstance. A template
 * chain layers the shared behaviour: Root supplies identity and the guarded read and write
 * helpers, Worker the calls common to workers, Sensor the reading state, and final classes their
 * interface's own getters and setters. Most getters take one snapshot of the instance's state, ask
 * it whether this node is refused for reads, and only then fill their outputs. Setters ask about
 * writes and then call a write method on the instance, returning its status. makeObject picks the
 * class from the node's kind.
 */
#include "OcaObjects.h"

#include <string>
#include <vector>

#include "DeviceInstance.h"
#include "OCAModel.h"

namespace VeskExtension {

namespace {

using namespace OCAModel;
namespace Status = OcaStatusCode;

// Template base parameterised by the AES70 interface, so the same identity and guard code serves
// every interface.
template <class Interface>
class Root : public Interface {
public:
    // The class id and version handed to the interface both come from the node's kind; the object
    // keeps only the instance and the node's index, not the node.
    Root(DeviceInstance& instance, std::uint16_t index, const Node& node)
        : Interface(classIdOf(node.kind), classVersionOf(node.kind)), instance_(instance), index_(index)
    {
    }

    // The object's identity never fails: it is how a controller finds the object at all.
    OcaONo GetObjectNumber() override { return Layout::onoOf(index_); }
    // Objects report themselves as not lockable, and Lock and Unlock answer NotImplemented to
    // match.
    OcaStatus GetLockable(bool& lockable) override
    {
        lockable = false;
        return Status::OK;
    }
    OcaStatus Lock() override { return Status::NotImplemented; }
    OcaStatus Unlock() override { return Status::NotImplemented; }
    OcaStatus GetRole(std::string& role) override
    {
        role = identity().role;
        return Status::OK;
    }

protected:
    // Runs `get` on the state the instance shows and the tree as that state has it, unless the
    // object is gone or its amplifier fails reads of it.
    template <class Get>
    OcaStatus read(Get&& get) const
    {
        // The state is fetched once, so the refusal check and `get` see one consistent state and
        // layout.
        const auto state = instance_.state();
        const Layout& layout = state->layout();
        // A non-OK refusal becomes the call's status and `get` never runs, leaving the outputs
        // untouched.
        if (const auto refusal = state->refusal(layout, index_, Access::Read); refusal != Status::OK) return refusal;
        get(*state, layout);
        return Status::OK;
    }

    // Runs `set`, a write through the instance, unless the object is gone or its amplifier fails writes.
    template <class Set>
    OcaStatus write(Set&& set) const
    {
        const auto state = instance_.state();
        if (const auto refusal = state->refusal(state->layout(), index_, Access::Write); refusal != Status::OK) {
            return refusal;
        }
        // The setter's own status is returned; `set` receives the snapshot only for checks such as
        // Switch's enabled positions, and the change itself goes through instance_.
        return set(*state);
    }

    // The object's number with the range of its node, as setting, gain, position or reading.
    template <class T>
    OcaStatus ranged(T& value, T& minimum, T& maximum) const
    {
        // The value comes from the state's number for this node and the bounds from the node, each
        // cast to T; e.g. a Uint8Sensor gets uint8_t casts of all three.
        return read([&](const AmplifierState& s, const Layout&) {
            value = static_cast<T>(s.number(index_));
            minimum = static_cast<T>(identity().minimum);
            maximum = static_cast<T>(identity().maximum);
        });
    }

    // The object's node, the same in every layout of the model that has it (kept lean: no copy per object).
    const Node& identity() const { return instance_.nodeOf(index_); }

    // The owning instance; the object holds no values of its own.
    DeviceInstance& instance_;
    // The node index, which Layout::onoOf maps to the object number.
    const std::uint16_t index_;
};

// Adds the calls shared by worker objects; every final class except the four managers derives from
// it.
template <class Interface>
class Worker : public Root<Interface> {
public:
    using Root<Interface>::Root;

    OcaStatus GetEnabled(bool& enabled) override
    {
        return this->read([&](const AmplifierState& s, const Layout&) { enabled = s.enabled(this->index_); });
    }
    OcaStatus SetEnabled(bool enabled) override
    {
        return this->write([&](const AmplifierState&) { return this->instance_.writeEnabled(this->index_, enabled); });
    }
    OcaStatus GetPorts(std::vector<OcaPort>& ports) override
    {
        // Objects expose no ports: the list is cleared, but only after the refusal check passes.
        return this->read([&](const AmplifierState&, const Layout&) { ports.clear(); });
    }
    OcaStatus GetLabel(std::string& label) override
    {
        return this->read([&](const AmplifierState& s, const Layout&) { label = s.label(this->index_); });
    }
    OcaStatus SetLabel(std::string label) override
    {
        return this->write([&](const AmplifierState&) { return this->instance_.writeLabel(this->index_, label); });
    }
    OcaStatus GetOwner(OcaONo& owner) override
    {
        return this->read([&](const AmplifierState&, const Layout&) {
            const auto parent = this->identity().parent;
            // A node without a parent (NoNode) reports owner 0; any other node reports its
            // parent's object number.
            owner = parent == NoNode ? 0 : Layout::onoOf(parent);
        });
    }
    OcaStatus GetLatency(float& latency) override
    {
        // Latency is reported as 0 whenever the read is not refused.
        return this->read([&](const AmplifierState&, const Layout&) { latency = 0.0f; });
    }
};

template <class Interface>
class Sensor : public Worker<Interface> {
public:
    using Worker<Interface>::Worker;

    // Readings are Valid here; SweepData overrides this with a per-channel answer.
    OcaStatus GetReadingState(OcaSensorReadingState& state) override
    {
        return this->read([&](const AmplifierState&, const Layout&) { state = OcaSensorReadingState::Valid; });
    }
};

class Block final : public Worker<IOcaBlock> {
public:
    using Worker::Worker;

    OcaONo GetType() override
    {
        // The root node answers 1 without consulting the state, so no fault can change its type.
        if (index_ == Layout::RootNode) return 1;
        const auto channel = identity().channel;
        OcaONo type = 3;
        // Types 2 and 3 need the layout: 2 only when this node is its channel's block in the
        // current layout, 3 for any other block. GetType returns an object number, not a status,
        // so a refused read is dropped and the answer stays 3.
        read([&](const AmplifierState&, const Layout& layout) {
            if (channel >= 0 && layout.channel(static_cast<std::size_t>(channel)).block == index_) type = 2;
        });
        return type;
    }
    OcaStatus GetMembers(std::vector<OcaObjectIdentification>& members) override
    {
        // Members come from the current layout's node, not from the fixed identity, so the list
        // follows channels appearing or going; each member gets the class id and version of its
        // own kind.
        return read([&](const AmplifierState&, const Layout& layout) {
            members.clear();
            for (auto index : layout.node(index_).members) {
                const auto kind = layout.node(index).kind;
                members.emplace_back(Layout::onoOf(index), classIdOf(kind), classVersionOf(kind));
            }
        });
    }
};

class BooleanActuator final : public Worker<IOcaBooleanActuator> {
public:
    using Worker::Worker;
    OcaStatus GetSetting(bool& setting) override
    {
        // Any nonzero stored number reads as true.
        return read([&](const AmplifierState& s, const Layout&) { setting = s.number(index_) != 0.0; });
    }
    OcaStatus SetSetting(bool setting) override
    {
        // Booleans are stored as numbers: true as 1.0 and false as 0.0.
        return write([&](const AmplifierState&) { return instance_.writeNumber(index_, setting ? 1.0 : 0.0); });
    }
};

class Float32Actuator final : public Worker<IOcaFloat32Actuator> {
public:
    using Worker::Worker;
    OcaStatus GetSetting(float& setting, float& minimum, float& maximum) override
    {
        return ranged(setting, minimum, maximum);
    }
    OcaStatus SetSetting(float setting) override
    {
        return write([&](const AmplifierState&) { return instance_.writeNumber(index_, setting); });
    }
};

class Gain final : public Worker<IOcaGain> {
public:
    using Worker::Worker;
    OcaStatus GetGain(float& gain, float& minimum, float& maximum) override { return ranged(gain, minimum, maximum); }
    OcaStatus SetGain(float gain) override
    {
        return write([&](const AmplifierState&) { return instance_.writeNumber(index_, gain); });
    }
};

class Switch final : public Worker<IOcaSwitch> {
public:
    using Worker::Worker;
    OcaStatus GetPosition(OcaPositionNumber& position, OcaPositionNumber& minimum, OcaPositionNumber& maximum) override
    {
        return ranged(position, minimum, maximum);
    }
    OcaStatus SetPosition(OcaPositionNumber position) override
    {
        return write([&](const AmplifierState& s) {
            // A position the state reports as disabled is refused with ParameterOutOfRange only
            // when the node's behaviour is None; with any other behaviour the value goes on to
            // writeNumber.
            if (!s.positionEnabled(index_, position) && identity().behaviour == Behaviour::None) {
                return Status::ParameterOutOfRange;
            }
            return instance_.writeNumber(index_, position);
        });
    }
    OcaStatus GetPositionNames(std::vector<std::string>& names) override
    {
        // The names are copied from the node, so they are the same in every state; positionNames
        // must point at a list for Switch nodes.
        return read([&](const AmplifierState&, const Layout&) { names = *identity().positionNames; });
    }
    OcaStatus GetPositionEnabled(OcaPositionNumber position, bool& enabled) override
    {
        // The bound check precedes the refusal check, so a position above the node's maximum gets
        // ParameterOutOfRange even for a faulted object.
        if (position > identity().maximum) return Status::ParameterOutOfRange;
        return read([&](const AmplifierState& s, const Layout&) { enabled = s.positionEnabled(index_, position); });
    }
    OcaStatus GetPositionEnableds(std::vector<bool>& enableds) override
    {
        return read([&](const AmplifierState& s, const Layout&) {
            enableds.clear();
            // One flag per position name, numbered from 0; e.g. three names give the flags of
            // positions 0, 1 and 2.
            for (std::size_t p = 0; p < identity().positionNames->size(); ++p) {
                enableds.push_back(s.positionEnabled(index_, static_cast<OcaPositionNumber>(p)));
            }
        });
    }
};

class StringActuator final : public Worker<IOcaStringActuator> {
public:
    using Worker::Worker;
    OcaStatus GetSetting(std::string& setting) override
    {
        return read([&](const AmplifierState& s, const Layout&) { setting = s.text(index_); });
    }
    OcaStatus SetSetting(std::string setting) override
    {
        return write([&](const AmplifierState&) { return instance_.writeText(index_, setting); });
    }
};

class BooleanSensor final : public Sensor<IOcaBooleanSensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetReading(bool& reading) override
    {
        return read([&](const AmplifierState& s, const Layout&) { reading = s.number(index_) != 0.0; });
    }
};

class Uint8Sensor final : public Sensor<IOcaUint8Sensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetReading(std::uint8_t& reading, std::uint8_t& minimum, std::uint8_t& maximum) override
    {
        return ranged(reading, minimum, maximum);
    }
};

class Uint64Sensor final : public Sensor<IOcaUint64Sensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetReading(std::uint64_t& reading, std::uint64_t& minimum, std::uint64_t& maximum) override
    {
        return ranged(reading, minimum, maximum);
    }
};

class Float32Sensor final : public Sensor<IOcaFloat32Sensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetReading(float& reading, float& minimum, float& maximum) override
    {
        return ranged(reading, minimum, maximum);
    }
};

class LevelSensor final : public Sensor<IOcaLevelSensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetReading(float& reading, float& minimum, float& maximum) override
    {
        return ranged(reading, minimum, maximum);
    }
};

class StringSensor final : public Sensor<IOcaStringSensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetString(std::string& value) override
    {
        return read([&](const AmplifierState& s, const Layout&) { value = s.text(index_); });
    }
    OcaStatus GetMaxLen(std::uint16_t& maxLen) override
    {
        return read([&](const AmplifierState&, const Layout&) {
            maxLen = static_cast<std::uint16_t>(AmplifierState::MaxTextLength);
        });
    }
};

class SweepData final : public Sensor<IOcaVeskImpedanceSweepDataSensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetReadingState(OcaSensorReadingState& state) override
    {
        return read([&](const AmplifierState& s, const Layout&) {
            // Unknown until the state holds a valid sweep for this node's channel.
            state = s.sweepValid(channel()) ? OcaSensorReadingState::Valid : OcaSensorReadingState::Unknown;
        });
    }
    OcaStatus GetReading(std::vector<float>& resistances, std::vector<float>& phases,
                         std::vector<float>& frequencies) override
    {
        return read([&](const AmplifierState& s, const Layout&) {
            // The state's sweep is copied into a local, so its three vectors can be moved into the
            // outputs.
            auto sweep = s.sweep(channel());
            resistances = std::move(sweep.resistances);
            phases = std::move(sweep.phases);
            frequencies = std::move(sweep.frequencies);
        });
    }

private:
    // Casts the node's signed channel for the state's sweep lookups.
    std::uint16_t channel() const { return static_cast<std::uint16_t>(identity().channel); }
};

class DeviceManager final : public Root<IOcaDeviceManager> {
public:
    using Root::Root;
    OcaStatus GetDeviceName(std::string& name) override
    {
        return read([&](const AmplifierState& s, const Layout&) { name = s.deviceName(); });
    }
    OcaStatus GetManagers(std::vector<OcaManagerDescriptor>& managers) override
    {
        return read([&](const AmplifierState&, const Layout& layout) {
            managers.clear();
            // Always the same four managers in this order, each described by its node's kind in
            // the current layout.
            for (auto [index, name] : {std::pair{Layout::DeviceManagerNode, "DeviceManager"},
                                       std::pair{Layout::FirmwareManagerNode, "FirmwareManager"},
                                       std::pair{Layout::SubscriptionManagerNode, "SubscriptionManager"},
                                       std::pair{Layout::PowerManagerNode, "PowerManager"}}) {
                const auto kind = layout.node(index).kind;
                managers.emplace_back(Layout::onoOf(index), name, classIdOf(kind), classVersionOf(kind));
            }
        });
    }
    OcaStatus GetModelDescription(OcaModelDescription& description) override
    {
        return read([&](const AmplifierState& s, const Layout& layout) {
            std::string version;
            // The version is that of firmware component 6, as Major.Minor.Build; e.g. Major 3,
            // Minor 2 and Build 17 give "3.2.17". With no component 6 the version is empty, and
            // with several the last one wins.
            for (const auto& v : s.firmware()) {
                if (v.Component == 6) {
                    version = std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Build);
                }
            }
            // The manufacturer is the fixed "Vesk"; the model name comes from the layout.
            description = OcaModelDescription("Vesk", layout.model().name, version);
        });
    }
    OcaStatus GetSerialNumber(std::string& serialNumber) override
    {
        return read([&](const AmplifierState& s, const Layout&) { serialNumber = s.serialNumber(); });
    }
    OcaStatus SetDeviceName(std::string name) override
    {
        return write([&](const AmplifierState&) { return instance_.writeDeviceName(name); });
    }
};

class FirmwareManager final : public Root<IOcaFirmwareManager> {
public:
    using Root::Root;
    OcaStatus GetComponentVersions(std::vector<OcaVersion>& versions) override
    {
        // Returns the state's whole component list as it stands.
        return read([&](const AmplifierState& s, const Layout&) { versions = s.firmware(); });
    }
};

class PowerManager final : public Root<IOcaPowerManager> {
public:
    using Root::Root;
    OcaStatus GetState(OcaPowerState& state) override
    {
        return read([&](const AmplifierState& s, const Layout&) { state = s.power(); });
    }
    OcaStatus SetState(OcaPowerState state) override
    {
        return write([&](const AmplifierState&) { return instance_.writePower(state); });
    }
};

// Subscriptions are the controller's bookkeeping, not values of the amplifier: faults leave them alone.
class SubscriptionManager final : public Root<IOcaSubscriptionManager> {
public:
    using Root::Root;
    OcaStatus AddSubscription(OcaEvent event, std::weak_ptr<IOcaEventHandler> subscriber,
                              OcaBlob subscriberContext) override
    {
        // Calls the instance directly with no refusal check and returns the instance's status.
        return instance_.addSubscription(event, subscriber, std::move(subscriberContext));
    }
    OcaStatus RemoveSubscription(OcaEvent event, std::weak_ptr<IOcaEventHandler> subscriber) override
    {
        return instance_.removeSubscription(event, subscriber);
    }
};

}  // namespace

// Builds the class matching the node's kind; each object of the tree comes from here.
std::unique_ptr<IOcaRoot> makeObject(DeviceInstance& instance, std::uint16_t index, const Node& node)
{
    switch (node.kind) {
    case NodeKind::DeviceManager: return std::make_unique<DeviceManager>(instance, index, node);
    case NodeKind::FirmwareManager: return std::make_unique<FirmwareManager>(instance, index, node);
    case NodeKind::SubscriptionManager: return std::make_unique<SubscriptionManager>(instance, index, node);
    case NodeKind::PowerManager: return std::make_unique<PowerManager>(instance, index, node);
    case NodeKind::Block: return std::make_unique<Block>(instance, index, node);
    case NodeKind::BooleanActuator: return std::make_unique<BooleanActuator>(instance, index, node);
    case NodeKind::Float32Actuator: return std::make_unique<Float32Actuator>(instance, index, node);
    case NodeKind::Gain: return std::make_unique<Gain>(instance, index, node);
    case NodeKind::Switch: return std::make_unique<Switch>(instance, index, node);
    case NodeKind::StringActuator: return std::make_unique<StringActuator>(instance, index, node);
    case NodeKind::BooleanSensor: return std::make_unique<BooleanSensor>(instance, index, node);
    case NodeKind::Uint8Sensor: return std::make_unique<Uint8Sensor>(instance, index, node);
    case NodeKind::Uint64Sensor: return std::make_unique<Uint64Sensor>(instance, index, node);
    case NodeKind::Float32Sensor: return std::make_unique<Float32Sensor>(instance, index, node);
    case NodeKind::LevelSensor: return std::make_unique<LevelSensor>(instance, index, node);
    case NodeKind::StringSensor: return std::make_unique<StringSensor>(instance, index, node);
    case NodeKind::SweepData: return std::make_unique<SweepData>(instance, index, node);
    }
    // Reached only for a kind outside the listed cases; the caller gets null.
    return nullptr;
}

}  // namespace VeskExtension
