#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ModelCatalog.h"
#include "OcaPropertyID.h"
#include "OcaTypes.h"

namespace VeskExtension {

// What an object of the tree is, which decides its class and where its value lives.
enum class NodeKind : std::uint8_t {
    DeviceManager,
    FirmwareManager,
    SubscriptionManager,
    PowerManager,
    Block,
    BooleanActuator,
    Float32Actuator,
    Gain,
    Switch,
    StringActuator,
    BooleanSensor,
    Uint8Sensor,
    Uint64Sensor,
    Float32Sensor,
    LevelSensor,
    StringSensor,
    SweepData,
};

// Objects whose writes start something on the amplifier.
enum class Behaviour : std::uint8_t { None, SoftReset, LoadPilotCalibration, SweepMeasurement, DesiredVpl };

inline constexpr std::uint16_t NoNode = std::numeric_limits<std::uint16_t>::max();

// One object of a model's tree. Shared by every instance and amplifier of that model and size.
struct Node {
    std::string role;   // full dotted path, unique in the tree
    std::string label;  // the worker label it starts with: the last segment of the role
    NodeKind kind = NodeKind::Block;
    Behaviour behaviour = Behaviour::None;
    std::uint16_t parent = NoNode;
    std::int16_t channel = -1;  // -1 for objects of the frame
    OCAModel::OcaONo ono = 0;
    std::uint16_t slot = NoNode;  // index into the numbers or the texts of a state
    double minimum = 0.0;
    double maximum = 0.0;
    double initial = 0.0;
    std::string initialText;
    const std::vector<std::string>* positionNames = nullptr;  // switches
    std::vector<std::uint16_t> members;                        // blocks, in the device's order
    bool setting = false;                                      // part of an instance's stored settings
};

bool isNumeric(NodeKind kind);
bool isText(NodeKind kind);
bool isActuator(NodeKind kind);
const OCAModel::OcaClassID& classIdOf(NodeKind kind);
OCAModel::OcaClassVersionNumber classVersionOf(NodeKind kind);
// The property whose change the object reports (its setting, reading or position).
OCAModel::OcaPropertyID valuePropertyOf(NodeKind kind);

// Objects of one channel that the simulation drives; NoNode where the model has none.
struct ChannelNodes {
    std::uint16_t block = NoNode;
    std::uint16_t temperature = NoNode;
    std::uint16_t loadStatus = NoNode;
    std::uint16_t threshold = NoNode;
    std::uint16_t actualThreshold = NoNode;
    std::uint16_t calibration = NoNode;
    std::uint16_t lastCalibration = NoNode;
    std::uint16_t lowRead = NoNode;
    std::uint16_t lowReference = NoNode;
    std::uint16_t highRead = NoNode;
    std::uint16_t highReference = NoNode;
    std::uint16_t sweepSwitch = NoNode;
    std::uint16_t sweepData = NoNode;
    std::uint16_t desiredVpl = NoNode;
    std::uint16_t nominalLoad = NoNode;
};

// The object tree of one model with a given channel count. Object numbers: the managers and the
// root block have their fixed AES70 numbers, every other object a number from 4096 up in
// depth-first order. The channel blocks come last, so the trees of one model with different channel
// counts agree on every object they share (same index, number, role and slot): an amplifier can
// gain or lose channels while every other object stays what it was.
class Layout {
public:
    static constexpr std::uint16_t DeviceManagerNode = 0;
    static constexpr std::uint16_t FirmwareManagerNode = 1;
    static constexpr std::uint16_t SubscriptionManagerNode = 2;
    static constexpr std::uint16_t PowerManagerNode = 3;
    static constexpr std::uint16_t RootNode = 4;
    static constexpr OCAModel::OcaONo FirstDynamicONo = 4096;

    // Built once per model and size, then shared; kept for the life of the process, so a reference to
    // a layout never dangles. `channels` must be 1 to ModelCatalog::MaxChannels.
    static std::shared_ptr<const Layout> get(const ModelInfo& model, std::uint16_t channels);
    // The object number of the node at `index`, the same in every layout that has it.
    static OCAModel::OcaONo onoOf(std::uint16_t index);

    const ModelInfo& model() const { return *model_; }
    std::uint16_t channels() const { return static_cast<std::uint16_t>(channelNodes_.size()); }
    const std::vector<Node>& nodes() const { return nodes_; }
    const Node& node(std::uint16_t index) const { return nodes_[index]; }
    std::optional<std::uint16_t> indexOfONo(OCAModel::OcaONo ono) const;
    std::optional<std::uint16_t> indexOfRole(const std::string& role) const;
    const ChannelNodes& channel(std::size_t n) const { return channelNodes_[n]; }
    std::uint16_t channelsBlock() const { return channelsBlock_; }
    std::uint16_t softReset() const { return softReset_; }
    std::uint16_t psuTemperature() const { return psuTemperature_; }
    std::uint16_t slotTemperature() const { return slotTemperature_; }
    std::uint16_t belActualCurrent() const { return belActualCurrent_; }
    std::size_t numberSlots() const { return numberSlots_; }
    std::size_t textSlots() const { return textSlots_; }

private:
    friend class LayoutBuilder;
    Layout() = default;

    const ModelInfo* model_ = nullptr;
    std::vector<Node> nodes_;
    std::unordered_map<std::string, std::uint16_t> byRole_;
    std::vector<ChannelNodes> channelNodes_;
    std::uint16_t channelsBlock_ = NoNode;
    std::uint16_t softReset_ = NoNode;
    std::uint16_t psuTemperature_ = NoNode;
    std::uint16_t slotTemperature_ = NoNode;
    std::uint16_t belActualCurrent_ = NoNode;
    std::size_t numberSlots_ = 0;
    std::size_t textSlots_ = 0;
};

}  // namespace VeskExtension
