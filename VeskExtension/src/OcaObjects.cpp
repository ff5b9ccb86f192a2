#include "OcaObjects.h"

#include <string>
#include <vector>

#include "DeviceInstance.h"
#include "OCAModel.h"

namespace VeskExtension {

namespace {

using namespace OCAModel;
namespace Status = OcaStatusCode;

template <class Interface>
class Root : public Interface {
public:
    Root(DeviceInstance& instance, std::uint16_t node)
        : Interface(classIdOf(instance.layout().node(node).kind), classVersionOf(instance.layout().node(node).kind)),
          instance_(instance),
          node_(node)
    {
    }

    OcaONo GetObjectNumber() override { return node().ono; }
    OcaStatus GetLockable(bool& lockable) override
    {
        lockable = false;
        return Status::OK;
    }
    OcaStatus Lock() override { return Status::NotImplemented; }
    OcaStatus Unlock() override { return Status::NotImplemented; }
    OcaStatus GetRole(std::string& role) override
    {
        role = node().role;
        return Status::OK;
    }

protected:
    const Node& node() const { return instance_.layout().node(node_); }
    std::shared_ptr<AmplifierState> state() const { return instance_.state(); }

    DeviceInstance& instance_;
    const std::uint16_t node_;
};

template <class Interface>
class Worker : public Root<Interface> {
public:
    using Root<Interface>::Root;

    OcaStatus GetEnabled(bool& enabled) override
    {
        enabled = this->state()->enabled(this->node_);
        return Status::OK;
    }
    OcaStatus SetEnabled(bool enabled) override { return this->instance_.writeEnabled(this->node_, enabled); }
    OcaStatus GetPorts(std::vector<OcaPort>& ports) override
    {
        ports.clear();
        return Status::OK;
    }
    OcaStatus GetLabel(std::string& label) override
    {
        label = this->state()->label(this->node_);
        return Status::OK;
    }
    OcaStatus SetLabel(std::string label) override { return this->instance_.writeLabel(this->node_, label); }
    OcaStatus GetOwner(OcaONo& owner) override
    {
        const auto parent = this->node().parent;
        owner = parent == NoNode ? 0 : this->instance_.layout().node(parent).ono;
        return Status::OK;
    }
    OcaStatus GetLatency(float& latency) override
    {
        latency = 0.0f;
        return Status::OK;
    }
};

template <class Interface>
class Sensor : public Worker<Interface> {
public:
    using Worker<Interface>::Worker;

    OcaStatus GetReadingState(OcaSensorReadingState& state) override
    {
        state = OcaSensorReadingState::Valid;
        return Status::OK;
    }

protected:
    template <class T>
    OcaStatus reading(T& value, T& minimum, T& maximum)
    {
        const auto& n = this->node();
        value = static_cast<T>(this->state()->number(this->node_));
        minimum = static_cast<T>(n.minimum);
        maximum = static_cast<T>(n.maximum);
        return Status::OK;
    }
};

class Block final : public Worker<IOcaBlock> {
public:
    using Worker::Worker;

    OcaONo GetType() override
    {
        if (node_ == Layout::RootNode) return 1;
        const auto channel = node().channel;
        return channel >= 0 && instance_.layout().channel(static_cast<std::size_t>(channel)).block == node_ ? 2 : 3;
    }
    OcaStatus GetMembers(std::vector<OcaObjectIdentification>& members) override
    {
        members.clear();
        for (auto index : node().members) {
            const auto& member = instance_.layout().node(index);
            members.emplace_back(member.ono, classIdOf(member.kind), classVersionOf(member.kind));
        }
        return Status::OK;
    }
};

class BooleanActuator final : public Worker<IOcaBooleanActuator> {
public:
    using Worker::Worker;
    OcaStatus GetSetting(bool& setting) override
    {
        setting = state()->number(node_) != 0.0;
        return Status::OK;
    }
    OcaStatus SetSetting(bool setting) override { return instance_.writeNumber(node_, setting ? 1.0 : 0.0); }
};

class Float32Actuator final : public Worker<IOcaFloat32Actuator> {
public:
    using Worker::Worker;
    OcaStatus GetSetting(float& setting, float& minimum, float& maximum) override
    {
        setting = static_cast<float>(state()->number(node_));
        minimum = static_cast<float>(node().minimum);
        maximum = static_cast<float>(node().maximum);
        return Status::OK;
    }
    OcaStatus SetSetting(float setting) override { return instance_.writeNumber(node_, setting); }
};

class Gain final : public Worker<IOcaGain> {
public:
    using Worker::Worker;
    OcaStatus GetGain(float& gain, float& minimum, float& maximum) override
    {
        gain = static_cast<float>(state()->number(node_));
        minimum = static_cast<float>(node().minimum);
        maximum = static_cast<float>(node().maximum);
        return Status::OK;
    }
    OcaStatus SetGain(float gain) override { return instance_.writeNumber(node_, gain); }
};

class Switch final : public Worker<IOcaSwitch> {
public:
    using Worker::Worker;
    OcaStatus GetPosition(OcaPositionNumber& position, OcaPositionNumber& minimum, OcaPositionNumber& maximum) override
    {
        position = static_cast<OcaPositionNumber>(state()->number(node_));
        minimum = static_cast<OcaPositionNumber>(node().minimum);
        maximum = static_cast<OcaPositionNumber>(node().maximum);
        return Status::OK;
    }
    OcaStatus SetPosition(OcaPositionNumber position) override
    {
        if (!state()->positionEnabled(node_, position) && node().behaviour == Behaviour::None) {
            return Status::ParameterOutOfRange;
        }
        return instance_.writeNumber(node_, position);
    }
    OcaStatus GetPositionNames(std::vector<std::string>& names) override
    {
        names = *node().positionNames;
        return Status::OK;
    }
    OcaStatus GetPositionEnabled(OcaPositionNumber position, bool& enabled) override
    {
        if (position > node().maximum) return Status::ParameterOutOfRange;
        enabled = state()->positionEnabled(node_, position);
        return Status::OK;
    }
    OcaStatus GetPositionEnableds(std::vector<bool>& enableds) override
    {
        enableds.clear();
        const auto current = state();
        for (std::size_t p = 0; p < node().positionNames->size(); ++p) {
            enableds.push_back(current->positionEnabled(node_, static_cast<OcaPositionNumber>(p)));
        }
        return Status::OK;
    }
};

class StringActuator final : public Worker<IOcaStringActuator> {
public:
    using Worker::Worker;
    OcaStatus GetSetting(std::string& setting) override
    {
        setting = state()->text(node_);
        return Status::OK;
    }
    OcaStatus SetSetting(std::string setting) override { return instance_.writeText(node_, setting); }
};

class BooleanSensor final : public Sensor<IOcaBooleanSensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetReading(bool& reading) override
    {
        reading = state()->number(node_) != 0.0;
        return Status::OK;
    }
};

class Uint8Sensor final : public Sensor<IOcaUint8Sensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetReading(std::uint8_t& reading, std::uint8_t& minimum, std::uint8_t& maximum) override
    {
        return this->reading(reading, minimum, maximum);
    }
};

class Uint64Sensor final : public Sensor<IOcaUint64Sensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetReading(std::uint64_t& reading, std::uint64_t& minimum, std::uint64_t& maximum) override
    {
        return this->reading(reading, minimum, maximum);
    }
};

class Float32Sensor final : public Sensor<IOcaFloat32Sensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetReading(float& reading, float& minimum, float& maximum) override
    {
        return this->reading(reading, minimum, maximum);
    }
};

class LevelSensor final : public Sensor<IOcaLevelSensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetReading(float& reading, float& minimum, float& maximum) override
    {
        return this->reading(reading, minimum, maximum);
    }
};

class StringSensor final : public Sensor<IOcaStringSensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetString(std::string& value) override
    {
        value = state()->text(node_);
        return Status::OK;
    }
    OcaStatus GetMaxLen(std::uint16_t& maxLen) override
    {
        maxLen = static_cast<std::uint16_t>(AmplifierState::MaxTextLength);
        return Status::OK;
    }
};

class SweepData final : public Sensor<IOcaVeskImpedanceSweepDataSensor> {
public:
    using Sensor::Sensor;
    OcaStatus GetReadingState(OcaSensorReadingState& state) override
    {
        state = this->state()->sweepValid(channel()) ? OcaSensorReadingState::Valid : OcaSensorReadingState::Unknown;
        return Status::OK;
    }
    OcaStatus GetReading(std::vector<float>& resistances, std::vector<float>& phases,
                         std::vector<float>& frequencies) override
    {
        auto sweep = state()->sweep(channel());
        resistances = std::move(sweep.resistances);
        phases = std::move(sweep.phases);
        frequencies = std::move(sweep.frequencies);
        return Status::OK;
    }

private:
    std::uint16_t channel() const { return static_cast<std::uint16_t>(node().channel); }
};

class DeviceManager final : public Root<IOcaDeviceManager> {
public:
    using Root::Root;
    OcaStatus GetDeviceName(std::string& name) override
    {
        name = state()->deviceName();
        return Status::OK;
    }
    OcaStatus GetManagers(std::vector<OcaManagerDescriptor>& managers) override
    {
        managers.clear();
        for (auto [index, name] : {std::pair{Layout::DeviceManagerNode, "DeviceManager"},
                                   std::pair{Layout::FirmwareManagerNode, "FirmwareManager"},
                                   std::pair{Layout::SubscriptionManagerNode, "SubscriptionManager"},
                                   std::pair{Layout::PowerManagerNode, "PowerManager"}}) {
            const auto& manager = instance_.layout().node(index);
            managers.emplace_back(manager.ono, name, classIdOf(manager.kind), classVersionOf(manager.kind));
        }
        return Status::OK;
    }
    OcaStatus GetModelDescription(OcaModelDescription& description) override
    {
        std::string version;
        for (const auto& v : state()->firmware()) {
            if (v.Component == 6) {
                version = std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Build);
            }
        }
        description = OcaModelDescription("Vesk", instance_.layout().model().name, version);
        return Status::OK;
    }
    OcaStatus GetSerialNumber(std::string& serialNumber) override
    {
        serialNumber = state()->serialNumber();
        return Status::OK;
    }
    OcaStatus SetDeviceName(std::string name) override { return instance_.writeDeviceName(name); }
};

class FirmwareManager final : public Root<IOcaFirmwareManager> {
public:
    using Root::Root;
    OcaStatus GetComponentVersions(std::vector<OcaVersion>& versions) override
    {
        versions = state()->firmware();
        return Status::OK;
    }
};

class PowerManager final : public Root<IOcaPowerManager> {
public:
    using Root::Root;
    OcaStatus GetState(OcaPowerState& state) override
    {
        state = this->state()->power();
        return Status::OK;
    }
    OcaStatus SetState(OcaPowerState state) override { return instance_.writePower(state); }
};

class SubscriptionManager final : public Root<IOcaSubscriptionManager> {
public:
    using Root::Root;
    OcaStatus AddSubscription(OcaEvent event, std::weak_ptr<IOcaEventHandler> subscriber,
                              OcaBlob subscriberContext) override
    {
        return instance_.addSubscription(event, subscriber, std::move(subscriberContext));
    }
    OcaStatus RemoveSubscription(OcaEvent event, std::weak_ptr<IOcaEventHandler> subscriber) override
    {
        return instance_.removeSubscription(event, subscriber);
    }
};

}  // namespace

std::unique_ptr<IOcaRoot> makeObject(DeviceInstance& instance, std::uint16_t node)
{
    switch (instance.layout().node(node).kind) {
    case NodeKind::DeviceManager: return std::make_unique<DeviceManager>(instance, node);
    case NodeKind::FirmwareManager: return std::make_unique<FirmwareManager>(instance, node);
    case NodeKind::SubscriptionManager: return std::make_unique<SubscriptionManager>(instance, node);
    case NodeKind::PowerManager: return std::make_unique<PowerManager>(instance, node);
    case NodeKind::Block: return std::make_unique<Block>(instance, node);
    case NodeKind::BooleanActuator: return std::make_unique<BooleanActuator>(instance, node);
    case NodeKind::Float32Actuator: return std::make_unique<Float32Actuator>(instance, node);
    case NodeKind::Gain: return std::make_unique<Gain>(instance, node);
    case NodeKind::Switch: return std::make_unique<Switch>(instance, node);
    case NodeKind::StringActuator: return std::make_unique<StringActuator>(instance, node);
    case NodeKind::BooleanSensor: return std::make_unique<BooleanSensor>(instance, node);
    case NodeKind::Uint8Sensor: return std::make_unique<Uint8Sensor>(instance, node);
    case NodeKind::Uint64Sensor: return std::make_unique<Uint64Sensor>(instance, node);
    case NodeKind::Float32Sensor: return std::make_unique<Float32Sensor>(instance, node);
    case NodeKind::LevelSensor: return std::make_unique<LevelSensor>(instance, node);
    case NodeKind::StringSensor: return std::make_unique<StringSensor>(instance, node);
    case NodeKind::SweepData: return std::make_unique<SweepData>(instance, node);
    }
    return nullptr;
}

}  // namespace VeskExtension
