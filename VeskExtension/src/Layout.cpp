/*
 * Builds and caches the AES70 object tree of each amplifier model and channel count, and maps node
 * kinds to OCA class IDs, class versions and value properties. Layout::get looks in a process-wide
 * cache under a mutex and otherwise runs LayoutBuilder::build. Build adds nodes parent first,
 * depth first; each add gives the node its index, its object number, its place among its parent's
 * members and a slot in the number or text store. The builder also records in the layout the
 * indices the simulation drives, for the frame and per channel. onoOf and indexOfONo map between
 * index and object number both ways.
 */
#include "Layout.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace VeskExtension {

// Kinds whose value is a double in a number slot; booleans are stored as 0 or 1 and switches as
// their position. Managers, blocks and SweepData are neither numeric nor text, so they get no
// slot.
bool isNumeric(NodeKind kind)
{
    switch (kind) {
    case NodeKind::BooleanActuator:
    case NodeKind::Float32Actuator:
    case NodeKind::Gain:
    case NodeKind::Switch:
    case NodeKind::BooleanSensor:
    case NodeKind::Uint8Sensor:
    case NodeKind::Uint64Sensor:
    case NodeKind::Float32Sensor:
    case NodeKind::LevelSensor:
        return true;
    default:
        return false;
    }
}

bool isText(NodeKind kind) { return kind == NodeKind::StringActuator || kind == NodeKind::StringSensor; }

// True for the five actuator kinds, numeric or text; sensors, managers, blocks and SweepData give
// false.
bool isActuator(NodeKind kind)
{
    switch (kind) {
    case NodeKind::BooleanActuator:
    case NodeKind::Float32Actuator:
    case NodeKind::Gain:
    case NodeKind::Switch:
    case NodeKind::StringActuator:
        return true;
    default:
        return false;
    }
}

// Each ID is a function-local static, so the returned reference stays valid for the rest of the
// process.
const OCAModel::OcaClassID& classIdOf(NodeKind kind)
{
    static const OCAModel::OcaClassID deviceManager{1, 3, 1};
    static const OCAModel::OcaClassID firmwareManager{1, 3, 3};
    static const OCAModel::OcaClassID subscriptionManager{1, 3, 4};
    static const OCAModel::OcaClassID powerManager{1, 3, 5};
    static const OCAModel::OcaClassID block{1, 1, 3};
    static const OCAModel::OcaClassID booleanActuator{1, 1, 1, 1, 1};
    static const OCAModel::OcaClassID float32Actuator{1, 1, 1, 1, 10};
    static const OCAModel::OcaClassID stringActuator{1, 1, 1, 1, 12};
    static const OCAModel::OcaClassID switchClass{1, 1, 1, 4};
    static const OCAModel::OcaClassID gain{1, 1, 1, 5};
    static const OCAModel::OcaClassID booleanSensor{1, 1, 2, 1, 1};
    static const OCAModel::OcaClassID uint8Sensor{1, 1, 2, 1, 6};
    static const OCAModel::OcaClassID uint64Sensor{1, 1, 2, 1, 9};
    static const OCAModel::OcaClassID float32Sensor{1, 1, 2, 1, 10};
    static const OCAModel::OcaClassID stringSensor{1, 1, 2, 1, 12};
    static const OCAModel::OcaClassID levelSensor{1, 1, 2, 2};
    // A sensor class of the maker's own: the standard sensor class, the proprietary escape 65535,
    // the maker's identifier and the class index.
    static const OCAModel::OcaClassID sweepData{1, 1, 2, 65535, 0x0056, 0x4B53, 1};
    switch (kind) {
    case NodeKind::DeviceManager: return deviceManager;
    case NodeKind::FirmwareManager: return firmwareManager;
    case NodeKind::SubscriptionManager: return subscriptionManager;
    case NodeKind::PowerManager: return powerManager;
    case NodeKind::Block: return block;
    case NodeKind::BooleanActuator: return booleanActuator;
    case NodeKind::Float32Actuator: return float32Actuator;
    case NodeKind::Gain: return gain;
    case NodeKind::Switch: return switchClass;
    case NodeKind::StringActuator: return stringActuator;
    case NodeKind::BooleanSensor: return booleanSensor;
    case NodeKind::Uint8Sensor: return uint8Sensor;
    case NodeKind::Uint64Sensor: return uint64Sensor;
    case NodeKind::Float32Sensor: return float32Sensor;
    case NodeKind::LevelSensor: return levelSensor;
    case NodeKind::StringSensor: return stringSensor;
    case NodeKind::SweepData: return sweepData;
    }
    // Reached only with a value outside the enumerators; the block class is returned then.
    return block;
}

OCAModel::OcaClassVersionNumber classVersionOf(NodeKind kind)
{
    switch (kind) {
    case NodeKind::DeviceManager:
    case NodeKind::FirmwareManager:
    case NodeKind::SubscriptionManager:
    case NodeKind::PowerManager:
    case NodeKind::Block:
    case NodeKind::SweepData:
        return 1;
    default:
        return 2;
    }
}

OCAModel::OcaPropertyID valuePropertyOf(NodeKind kind)
{
    // The first property a class adds sits at the class's depth in the tree (the length of its ID).
    switch (kind) {
    case NodeKind::DeviceManager: return {3, 4};  // DeviceName
    case NodeKind::FirmwareManager:
    case NodeKind::PowerManager: return {3, 1};  // ComponentVersions, State
    case NodeKind::Block: return {3, 2};         // Members
    default: break;
    }
    // Example: Gain has class ID {1,1,1,5}, four long, so its value property is {4,1};
    // Float32Sensor with a five-long ID gets {5,1}; SweepData, seven long, gets {7,1}.
    const auto depth = static_cast<std::uint16_t>(classIdOf(kind).size());
    return {depth, 1};
}

// A friend of Layout that writes straight into it. Each call appends one node, so the order of the
// calls fixes every index, object number and slot.
class LayoutBuilder {
public:
    // The layout keeps only a pointer to the model, so the ModelInfo must live as long as the
    // layout.
    LayoutBuilder(Layout& layout, const ModelInfo& model) : layout_(layout) { layout_.model_ = &model; }

    std::uint16_t add(std::uint16_t parent, const std::string& role, NodeKind kind)
    {
        Node node;
        node.role = role;
        // rfind gives npos for a role without a dot, and npos + 1 wraps to 0, so "Dev" is its own
        // label while "Dev.PSU.Status" gets "Status".
        node.label = role.substr(role.rfind('.') + 1);
        node.kind = kind;
        node.parent = parent;
        node.channel = channel_;
        // The two stores count separately and in order of addition: the first numeric node gets
        // number slot 0, the first text node text slot 0.
        if (isNumeric(kind)) node.slot = static_cast<std::uint16_t>(layout_.numberSlots_++);
        if (isText(kind)) node.slot = static_cast<std::uint16_t>(layout_.textSlots_++);
        const auto index = static_cast<std::uint16_t>(layout_.nodes_.size());
        // The object number follows from the index alone, so nodes must be added in the order
        // onoOf assumes.
        node.ono = Layout::onoOf(index);
        // A repeated role throws before the node is appended to the tree.
        if (!layout_.byRole_.emplace(role, index).second) throw std::logic_error("duplicate role " + role);
        layout_.nodes_.push_back(std::move(node));
        // Members keep the order of addition, which is the order the block reports.
        if (parent != NoNode) layout_.nodes_[parent].members.push_back(index);
        return index;
    }

    std::uint16_t number(std::uint16_t parent, const std::string& role, NodeKind kind, double minimum, double maximum,
                         double initial, bool setting = false)
    {
        auto index = add(parent, role, kind);
        auto& node = layout_.nodes_[index];
        node.minimum = minimum;
        node.maximum = maximum;
        node.initial = initial;
        node.setting = setting;
        return index;
    }

    std::uint16_t flag(std::uint16_t parent, const std::string& role, NodeKind kind, bool initial, bool setting)
    {
        return number(parent, role, kind, 0.0, 1.0, initial ? 1.0 : 0.0, setting);
    }

    std::uint16_t text(std::uint16_t parent, const std::string& role, NodeKind kind, std::string initial,
                       bool setting = false)
    {
        auto index = add(parent, role, kind);
        layout_.nodes_[index].initialText = std::move(initial);
        layout_.nodes_[index].setting = setting;
        return index;
    }

    std::uint16_t position(std::uint16_t parent, const std::string& role, const std::vector<std::string>& names,
                           std::uint16_t initial, bool setting)
    {
        // A switch's maximum is its last position: four fuse types give 0 to 3. Only the list's
        // address is stored, so the list must live as long as the layout; the lists in this file
        // are namespace-scope objects.
        auto index = number(parent, role, NodeKind::Switch, 0.0, static_cast<double>(names.size() - 1), initial, setting);
        layout_.nodes_[index].positionNames = &names;
        return index;
    }

    // Nodes added after this call carry the channel number; build calls it only in the channel
    // loop, so frame nodes keep -1.
    void setChannel(std::int16_t channel) { channel_ = channel; }
    // The whole tree of the model with `channels` channels.
    void build(std::uint16_t channels);
    Node& node(std::uint16_t index) { return layout_.nodes_[index]; }

private:
    Layout& layout_;
    std::int16_t channel_ = -1;
};

namespace {

const std::vector<std::string> fuseTypes{"B", "C", "D", "K"};
const std::vector<std::string> flexiModes{"Off", "Flexi", "Fixed"};
const std::vector<std::string> limiterProfiles{"Soft", "Medium", "Hard"};
// Position 0 is idle or finished, 1 starts, 2 to 4 are the running stages, 5 means failed.
const std::vector<std::string> measurementStages{"Idle", "Starting", "Low tone", "High tone", "Evaluating", "Failed"};

// Letters wrap after Z with the round appended: 0 gives "A", 25 "Z", 26 "A1", 27 "B1", 52 "A2".
std::string channelLetter(std::size_t n)
{
    std::string letter(1, static_cast<char>('A' + n % 26));
    if (n >= 26) letter += std::to_string(n / 26);
    return letter;
}

// Adds one tone block with eight values and hands back, through the two references, the indices of
// its read and reference impedance. All but the read impedance are settings.
void buildLoadPilotTone(LayoutBuilder& b, std::uint16_t parent, const std::string& prefix, double minFrequency,
                        double maxFrequency, double frequency, std::uint16_t& read, std::uint16_t& reference)
{
    using K = NodeKind;
    auto block = b.add(parent, prefix, K::Block);
    b.number(block, prefix + ".CableImpedance", K::Float32Actuator, 0.0, 10.0, 0.2, true);
    read = b.number(block, prefix + ".ReadImpedance", K::Float32Sensor, 0.0, 200.0, 0.0);
    b.number(block, prefix + ".Frequency", K::Float32Actuator, minFrequency, maxFrequency, frequency, true);
    reference = b.number(block, prefix + ".ReferenceImpedance", K::Float32Actuator, 0.5, 200.0, 8.0, true);
    b.number(block, prefix + ".UpperThreshold", K::Float32Actuator, 0.0, 100.0, 20.0, true);
    b.number(block, prefix + ".LowerThreshold", K::Float32Actuator, 0.0, 100.0, 20.0, true);
    b.number(block, prefix + ".Amplitude", K::Float32Actuator, -60.0, 0.0, -20.0, true);
    b.number(block, prefix + ".Factor", K::Float32Actuator, 0.1, 10.0, 1.0, true);
}

}  // namespace

std::shared_ptr<const Layout> Layout::get(const ModelInfo& model, std::uint16_t channels)
{
    // Checked before the lock, so a bad count throws without touching the cache.
    if (channels == 0 || channels > ModelCatalog::MaxChannels) throw std::invalid_argument("channel count");
    static std::mutex mutex;
    static std::map<std::pair<const ModelInfo*, std::uint16_t>, std::shared_ptr<const Layout>> cache;  // guarded by mutex
    std::lock_guard lock(mutex);
    // The key is the model's address, not its name. operator[] inserts an empty entry on a first
    // lookup; it is filled under the same lock, so no other caller sees it empty. If build throws,
    // the entry stays empty and the next call builds again.
    auto& entry = cache[{&model, channels}];
    if (entry) return entry;

    // Built with new because the constructor is private and only this member can reach it.
    auto layout = std::shared_ptr<Layout>(new Layout());
    LayoutBuilder(*layout, model).build(channels);
    entry = layout;
    return entry;
}

// The four managers and the root must come first, in this order, so their indices match the fixed
// numbers in onoOf; the frame objects follow, then the channel blocks.
void LayoutBuilder::build(std::uint16_t channels)
{
    using K = NodeKind;
    const ModelInfo& model = *layout_.model_;
    auto& b = *this;
    auto& channelNodes = layout_.channelNodes_;
    auto& softReset = layout_.softReset_;
    auto& psuTemperature = layout_.psuTemperature_;
    auto& slotTemperature = layout_.slotTemperature_;
    auto& belActual = layout_.belActualCurrent_;
    b.add(NoNode, "DeviceManager", K::DeviceManager);
    b.add(NoNode, "FirmwareManager", K::FirmwareManager);
    b.add(NoNode, "SubscriptionManager", K::SubscriptionManager);
    b.add(NoNode, "PowerManager", K::PowerManager);
    const auto root = b.add(NoNode, "Dev", K::Block);

    const auto psu = b.add(root, "Dev.PSU", K::Block);
    const auto psuStatus = b.add(psu, "Dev.PSU.Status", K::Block);
    // Indices the simulation needs are written into the layout through the references bound above.
    psuTemperature = b.number(psuStatus, "Dev.PSU.Status.TempLevel", K::Uint8Sensor, 0, 100, 40);
    // The model's options decide which frame objects exist; they do not depend on the channel
    // count, so every layout of one model has the same frame.
    if (model.bel) {
        const auto bel = b.add(psu, "Dev.PSU.BEL", K::Block);
        b.number(bel, "Dev.PSU.BEL.NomCurrent", K::Float32Actuator, 6.0, 32.0, 16.0, true);
        // Initial position 1 is "C" in fuseTypes.
        b.position(bel, "Dev.PSU.BEL.DesiredType", fuseTypes, 1, true);
        belActual = b.number(bel, "Dev.PSU.BEL.ActualCurrent", K::Float32Sensor, 0.0, 63.0, 1.5);
    }

    const auto status = b.add(root, "Dev.Status", K::Block);
    slotTemperature = b.number(status, "Dev.Status.TempLevel", K::Uint8Sensor, 0, 100, 35);
    b.text(status, "Dev.Status.Status", K::StringSensor, "OK");
    b.text(status, "Dev.Status.StatusReason", K::StringSensor, "");

    b.flag(root, "Dev.Selected", K::BooleanActuator, false, true);
    const auto reset = b.add(root, "Dev.Reset", K::Block);
    softReset = b.flag(reset, "Dev.Reset.Soft", K::BooleanActuator, false, false);
    // Marks writes to this flag as starting a soft reset on the amplifier.
    b.node(softReset).behaviour = Behaviour::SoftReset;

    const auto channelsBlock = b.add(root, "Dev.Channels", K::Block);
    layout_.channelsBlock_ = channelsBlock;
    // With rpm the Mode is a settable switch; with only rpmModeSensor it is a read-only uint8
    // sensor under the same role, without position names.
    if (model.rpm || model.rpmModeSensor) {
        const auto rpm = b.add(channelsBlock, "Dev.Channels.RPM", K::Block);
        if (model.rpm) {
            b.position(rpm, "Dev.Channels.RPM.Mode", flexiModes, 0, true);
        } else {
            b.number(rpm, "Dev.Channels.RPM.Mode", K::Uint8Sensor, 0, 2, 2);
        }
    }

    // The channel blocks close the tree (see Layout): nothing may be added after them.
    channelNodes.resize(channels);
    for (std::uint16_t n = 0; n < channels; ++n) {
        auto& c = channelNodes[n];
        b.setChannel(static_cast<std::int16_t>(n));
        // Roles use the zero-based channel number, as in "Dev.Channels.0", while DspName shows the
        // letter from channelLetter.
        const std::string p = "Dev.Channels." + std::to_string(n);
        c.block = b.add(channelsBlock, p, K::Block);
        b.text(c.block, p + ".Label", K::StringActuator, "", true);
        b.text(c.block, p + ".ModuleName", K::StringSensor, "OUT");
        b.text(c.block, p + ".DspName", K::StringSensor, channelLetter(n));
        const auto st = b.add(c.block, p + ".Status", K::Block);
        b.text(st, p + ".Status.Status", K::StringSensor, "OK");
        b.text(st, p + ".Status.StatusReason", K::StringSensor, "");
        c.loadStatus = b.text(st, p + ".Status.LoadStatus", K::StringSensor, "OK");
        b.text(st, p + ".Status.LoadStatusReason", K::StringSensor, "");
        b.text(st, p + ".Status.SignalStatus", K::StringSensor, "OK");
        b.text(st, p + ".Status.SignalStatusReason", K::StringSensor, "");
        c.temperature = b.number(st, p + ".Status.TempLevel", K::Uint8Sensor, 0, 100, 38);
        b.flag(c.block, p + ".Mute", K::BooleanActuator, false, true);
        b.number(c.block, p + ".AmpGain", K::LevelSensor, 0.0, 44.0, model.ampGain);
        b.number(c.block, p + ".Attenuation", K::Gain, -80.0, 0.0, 0.0, true);
        const auto isvpl = b.add(c.block, p + ".ISVPL", K::Block);
        // Without rpm the actual threshold starts equal to the threshold, 141; with rpm it starts
        // at the desired value, 100, which also seeds DesiredVPL below.
        const double threshold = 141.0;
        const double desired = 100.0;
        c.threshold = b.number(isvpl, p + ".ISVPL.Threshold", K::Float32Sensor, 0.0, 200.0, threshold);
        c.actualThreshold = b.number(isvpl, p + ".ISVPL.ActualThreshold", K::Float32Sensor, 0.0, 200.0,
                                     model.rpm ? desired : threshold);
        b.position(isvpl, p + ".ISVPL.Profile", limiterProfiles, 1, true);
        if (model.bridge) b.flag(c.block, p + ".Bridged", K::BooleanSensor, false, false);
        if (model.loadPilot) {
            const auto lp = b.add(c.block, p + ".LoadPilot", K::Block);
            b.flag(lp, p + ".LoadPilot.Enabled", K::BooleanActuator, false, true);
            // The maximum is 2^53, the largest range in which a double holds every integer
            // exactly.
            c.lastCalibration = b.number(lp, p + ".LoadPilot.LastCalibrationTime", K::Uint64Sensor, 0.0,
                                         9007199254740992.0, 0.0);
            // Calibration and sweep are read-only switches (not settings) whose writes start work
            // through their behaviour; with six stage names their positions run 0 to 5.
            c.calibration = b.position(lp, p + ".LoadPilot.Calibration", measurementStages, 0, false);
            b.node(c.calibration).behaviour = Behaviour::LoadPilotCalibration;
            // Low tone frequencies run 10 to 200, starting at 20; the high tone runs 2000 to
            // 24000, starting at 20000.
            buildLoadPilotTone(b, lp, p + ".LoadPilot.Low", 10.0, 200.0, 20.0, c.lowRead, c.lowReference);
            buildLoadPilotTone(b, lp, p + ".LoadPilot.High", 2000.0, 24000.0, 20000.0, c.highRead, c.highReference);
            const auto sweep = b.add(c.block, p + ".ImpedanceSweep", K::Block);
            c.sweepSwitch = b.position(sweep, p + ".ImpedanceSweep.Measurement", measurementStages, 0, false);
            b.node(c.sweepSwitch).behaviour = Behaviour::SweepMeasurement;
            // SweepData is neither numeric nor text, so it takes no slot.
            c.sweepData = b.add(sweep, p + ".ImpedanceSweep.Data", K::SweepData);
        }
        if (model.rpm) {
            const auto rpm = b.add(c.block, p + ".RPM", K::Block);
            c.desiredVpl = b.number(rpm, p + ".RPM.DesiredVPL", K::Float32Actuator, 10.0, 200.0, desired, true);
            b.node(c.desiredVpl).behaviour = Behaviour::DesiredVpl;
            b.number(rpm, p + ".RPM.CrestFactor", K::Float32Actuator, 3.0, 20.0, 12.0, true);
            c.nominalLoad = b.number(rpm, p + ".RPM.ZNominalLoad", K::Float32Actuator, 1.0, 32.0, 8.0, true);
        }
    }
}

// Example: index 5, the first node after the root (Dev.PSU), gets 4096, and index 10 gets 4101;
// indices 0 to 4 keep the fixed numbers 1, 3, 4, 5 and 100.
OCAModel::OcaONo Layout::onoOf(std::uint16_t index)
{
    switch (index) {
    case DeviceManagerNode: return 1;
    case FirmwareManagerNode: return 3;
    case SubscriptionManagerNode: return 4;
    case PowerManagerNode: return 5;
    case RootNode: return 100;
    default: return FirstDynamicONo + (index - RootNode - 1);
    }
}

std::optional<std::uint16_t> Layout::indexOfONo(OCAModel::OcaONo ono) const
{
    switch (ono) {
    case 1: return DeviceManagerNode;
    case 3: return FirmwareManagerNode;
    case 4: return SubscriptionManagerNode;
    case 5: return PowerManagerNode;
    case 100: return RootNode;
    default: break;
    }
    // Unlisted numbers below 4096, such as 2 or 99, match no object.
    if (ono < FirstDynamicONo) return std::nullopt;
    // The check above means the subtraction cannot wrap.
    const std::size_t index = static_cast<std::size_t>(ono - FirstDynamicONo) + RootNode + 1;
    // Bounded by this layout's size, so a number that exists only in a layout with more channels
    // is unknown here.
    if (index >= nodes_.size()) return std::nullopt;
    return static_cast<std::uint16_t>(index);
}

std::optional<std::uint16_t> Layout::indexOfRole(const std::string& role) const
{
    // Roles are unique, because add throws on a repeated one, so the lookup finds at most one
    // node.
    auto it = byRole_.find(role);
    if (it == byRole_.end()) return std::nullopt;
    return it->second;
}

}  // namespace VeskExtension
