/*
 * Keeps one simulated amplifier's live values under a mutex, laid out by a shared Layout: numeric
 * and text values sit in slots that the layout gives each node, next to per-node enabled flags and
 * label overrides, and the power state, name, firmware and per-channel sweep results. Setters
 * check input against the node's kind and range, store it, and append each real change to a
 * caller's Changes list, which publish later hands to the attached listeners. Timed work such as a
 * soft reset finishing or a measurement stage comes back as FollowUps carrying a run number.
 * followUp drops any step whose run no longer matches, so a restart or stop cancels older steps.
 * resize swaps in the layout for another channel count and reports the block members it adds or
 * deletes.
 */
#include "AmplifierState.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace VeskExtension {

namespace {

using OCAModel::OcaStatus;
namespace Status = OCAModel::OcaStatusCode;

// Converts a stored double to the type the node's kind reports: booleans are any nonzero value,
// switches and integer sensors are truncated by static_cast, and every other kind becomes a float.
// For example, 3.9 held by a Switch reports as 3.
OCAModel::OcaValueHolder holderFor(NodeKind kind, double value)
{
    switch (kind) {
    case NodeKind::BooleanActuator:
    case NodeKind::BooleanSensor: return value != 0.0;
    case NodeKind::Switch: return static_cast<std::uint16_t>(value);
    case NodeKind::Uint8Sensor: return static_cast<std::uint8_t>(value);
    case NodeKind::Uint64Sensor: return static_cast<std::uint64_t>(value);
    default: return static_cast<float>(value);
    }
}

// Only an integral value equals its floor, so setNumber refuses 2.5 on a switch or boolean
// actuator. NaN never reaches this, because setNumber checks isfinite first.
bool isWhole(double value) { return std::floor(value) == value; }

// Stages 1 to 4 are a measurement in progress. Stage 0 is idle, and 5 is the failed stage that
// setNumber and followUp write, so both 0 and 5 let a new measurement start.
bool measurementRunning(double position) { return position >= 1.0 && position <= 4.0; }

}  // namespace

// Every vector is sized from the layout before the loop writes into it, because node.slot indexes
// numbers_ and texts_ while enabled_ is indexed by node number. snapshot constructs with live
// false, which stops soft-reset follow-ups and measurement starts.
AmplifierState::AmplifierState(const Layout& layout, bool live)
    : layout_(&layout),
      live_(live),
      loads_(layout.channels()),
      numbers_(layout.numberSlots()),
      texts_(layout.textSlots()),
      enabled_(layout.nodes().size(), true),
      sweeps_(layout.channels()),
      calibrationRuns_(layout.channels(), 0),
      sweepRuns_(layout.channels(), 0)
{
    // A node kind that is neither numeric nor text gets no slot write here.
    for (const auto& node : layout.nodes()) {
        if (isNumeric(node.kind)) numbers_[node.slot] = node.initial;
        if (isText(node.kind)) texts_[node.slot] = node.initialText;
    }
    // The device name starts out as the model's name until setDeviceName changes it.
    deviceName_ = layout.model().name;
}

// Copies under the source's lock into a state that is not live. It does not copy the loads, run
// counters, faults or listeners, so the copy cannot run measurements or publish to this state's
// listeners. Sweep results are const and are shared, not duplicated.
std::shared_ptr<AmplifierState> AmplifierState::snapshot() const
{
    std::lock_guard lock(mutex_);
    auto copy = std::make_shared<AmplifierState>(layout(), false);
    copy->numbers_ = numbers_;
    copy->texts_ = texts_;
    copy->deviceName_ = deviceName_;
    copy->serialNumber_ = serialNumber_;
    copy->power_ = power_;
    copy->firmware_ = firmware_;
    copy->labels_ = labels_;
    copy->enabled_ = enabled_;
    copy->sweeps_ = sweeps_;
    return copy;
}

// An unknown node reads 0.0 instead of failing. text below likewise returns an empty string.
double AmplifierState::number(std::uint16_t node) const
{
    std::lock_guard lock(mutex_);
    return hasNode(node) ? numbers_[layout().node(node).slot] : 0.0;
}

std::string AmplifierState::text(std::uint16_t node) const
{
    std::lock_guard lock(mutex_);
    return hasNode(node) ? texts_[layout().node(node).slot] : std::string();
}

std::string AmplifierState::deviceName() const
{
    std::lock_guard lock(mutex_);
    return deviceName_;
}

std::string AmplifierState::serialNumber() const
{
    std::lock_guard lock(mutex_);
    return serialNumber_;
}

std::uint8_t AmplifierState::power() const
{
    std::lock_guard lock(mutex_);
    return power_;
}

std::vector<OCAModel::OcaVersion> AmplifierState::firmware() const
{
    std::lock_guard lock(mutex_);
    return firmware_;
}

// Compares the major versions of components 6 and 10. A missing component counts as major 0, so an
// empty firmware list is compatible, and so is a list with component 6 at major 0 and no component
// 10. Majors 3 and 3 give true; majors 3 and 4 give false.
bool AmplifierState::firmwareCompatible() const
{
    std::lock_guard lock(mutex_);
    std::uint32_t main = 0;
    std::uint32_t dsp = 0;
    for (const auto& version : firmware_) {
        if (version.Component == 6) main = version.Major;
        if (version.Component == 10) dsp = version.Major;
    }
    return main == dsp;
}

// A label set through setLabel overrides the layout's default label for the node.
std::string AmplifierState::label(std::uint16_t node) const
{
    std::lock_guard lock(mutex_);
    if (!hasNode(node)) return {};
    auto it = labels_.find(node);
    return it != labels_.end() ? it->second : layout().node(node).label;
}

bool AmplifierState::enabled(std::uint16_t node) const
{
    std::lock_guard lock(mutex_);
    return hasNode(node) && enabled_[node];
}

// Positions past the node's maximum are always off, and any other position of a node that does not
// trigger a measurement is on. For a measurement trigger, 0 is always allowed and 1 only under the
// same conditions setNumber checks before starting one: live, power state 1 and nothing running.
bool AmplifierState::positionEnabled(std::uint16_t node, std::uint16_t position) const
{
    std::lock_guard lock(mutex_);
    if (!hasNode(node)) return false;
    const Node& n = layout().node(node);
    if (position > n.maximum) return false;
    if (n.behaviour != Behaviour::LoadPilotCalibration && n.behaviour != Behaviour::SweepMeasurement) return true;
    if (position == 0) return true;
    if (position != 1) return false;  // the later stages are the amplifier's own
    return live_ && power_ == 1 && !measurementRunning(numbers_[n.slot]);
}

// A channel past the current count, or one whose sweep has not finished, is invalid. sweep then
// returns an empty SweepResult.
bool AmplifierState::sweepValid(std::uint16_t channel) const
{
    std::lock_guard lock(mutex_);
    return channel < sweeps_.size() && sweeps_[channel] != nullptr;
}

SweepResult AmplifierState::sweep(std::uint16_t channel) const
{
    std::lock_guard lock(mutex_);
    return channel < sweeps_.size() && sweeps_[channel] ? *sweeps_[channel] : SweepResult{};
}

// Gathers (node index, value) pairs for nodes marked as settings: text nodes give their string,
// the others their number. The layout pointer is taken under the same lock as the values, so the
// indexes match it even while a resize is running.
AmplifierState::Settings AmplifierState::settings() const
{
    Settings result;
    std::lock_guard lock(mutex_);
    result.layout = &layout();
    const auto& nodes = result.layout->nodes();
    for (std::uint16_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i].setting) continue;
        if (isText(nodes[i].kind)) {
            result.values.emplace_back(i, texts_[nodes[i].slot]);
        } else {
            result.values.emplace_back(i, numbers_[nodes[i].slot]);
        }
    }
    return result;
}

// The caller must hold mutex_. An unchanged value records no change and does not touch the
// limiter, which also ends the recursion. With a threshold of 100, a desired peak voltage of 120
// sets the actual threshold to 100, and a desired 80 sets it to 80.
void AmplifierState::setLocked(std::uint16_t node, double value, Changes& changes)
{
    const Layout& layout = this->layout();
    const Node& n = layout.node(node);
    double& stored = numbers_[n.slot];
    if (stored == value) return;
    stored = value;
    changes.push_back({node, valuePropertyOf(n.kind), holderFor(n.kind, value)});
    if (n.behaviour == Behaviour::DesiredVpl && n.channel >= 0) {
        // The limiter follows the desired peak voltage, never above its own threshold.
        const auto& c = layout.channel(static_cast<std::size_t>(n.channel));
        const double threshold = numbers_[layout.node(c.threshold).slot];
        setLocked(c.actualThreshold, std::min(value, threshold), changes);
    }
}

// The caller must hold mutex_. Writing an unchanged text records no change.
void AmplifierState::setTextLocked(std::uint16_t node, const std::string& value, Changes& changes)
{
    const Node& n = layout().node(node);
    std::string& stored = texts_[n.slot];
    if (stored == value) return;
    stored = value;
    changes.push_back({node, valuePropertyOf(n.kind), value});
}

// The checks run in a fixed order: the node must exist, it must be a numeric actuator, and the
// value must be finite and within its minimum and maximum. Switches and boolean actuators also
// need a whole number. Only then does the node's behaviour decide what the write does, so a
// refused value never reaches it.
OcaStatus AmplifierState::setNumber(std::uint16_t node, double value, Changes& changes, FollowUps& followUps)
{
    std::lock_guard lock(mutex_);
    if (!hasNode(node)) return Status::BadONo;
    const Node& n = layout().node(node);
    if (!isNumeric(n.kind) || !isActuator(n.kind)) return Status::NotImplemented;
    if (!std::isfinite(value) || value < n.minimum || value > n.maximum) return Status::ParameterOutOfRange;
    if ((n.kind == NodeKind::Switch || n.kind == NodeKind::BooleanActuator) && !isWhole(value)) {
        return Status::ParameterOutOfRange;
    }
    switch (n.behaviour) {
    // A nonzero value on a live state starts a new reset run and schedules ResetDone after
    // ResetDelay. Writing 0 clears resetRun_, so a pending ResetDone no longer matches and does
    // nothing. A nonzero value on a state that is not live is only stored.
    case Behaviour::SoftReset:
        setLocked(node, value, changes);
        if (value != 0.0 && live_) {
            resetRun_ = ++runs_;
            followUps.push_back({FollowUp::Kind::ResetDone, 0, resetRun_, ResetDelay});
        } else if (value == 0.0) {
            resetRun_ = 0;
        }
        return Status::OK;
    // Only 1 (start) and 0 (stop or clear) are accepted. Any other in-range stage is
    // InvalidRequest, because later stages advance only through followUp.
    case Behaviour::LoadPilotCalibration:
    case Behaviour::SweepMeasurement: {
        const double current = numbers_[n.slot];
        if (value == 1.0) {
            if (!live_ || power_ != 1 || measurementRunning(current)) return Status::InvalidRequest;
            startMeasurement(node, changes, followUps);
            return Status::OK;
        }
        if (value == 0.0) {
            // Stopping a running measurement leaves it failed; otherwise it only clears the stage.
            auto& runs = n.behaviour == Behaviour::LoadPilotCalibration ? calibrationRuns_ : sweepRuns_;
            if (measurementRunning(current)) {
                runs[static_cast<std::size_t>(n.channel)] = 0;
                setLocked(node, 5.0, changes);
            } else {
                setLocked(node, 0.0, changes);
            }
            return Status::OK;
        }
        return Status::InvalidRequest;
    }
    default:
        setLocked(node, value, changes);
        return Status::OK;
    }
}

OcaStatus AmplifierState::setText(std::uint16_t node, const std::string& value, Changes& changes)
{
    std::lock_guard lock(mutex_);
    if (!hasNode(node)) return Status::BadONo;
    if (layout().node(node).kind != NodeKind::StringActuator) return Status::NotImplemented;
    if (value.size() > MaxLabelLength || !validUtf8(value)) return Status::ParameterOutOfRange;
    setTextLocked(node, value, changes);
    return Status::OK;
}

// Length and UTF-8 are checked before taking the lock, since validUtf8 reads no state. The limit
// is the same MaxLabelLength that labels and texts use.
OcaStatus AmplifierState::setDeviceName(const std::string& name, Changes& changes)
{
    if (name.size() > MaxLabelLength || !validUtf8(name)) return Status::ParameterOutOfRange;
    std::lock_guard lock(mutex_);
    if (deviceName_ != name) {
        deviceName_ = name;
        changes.push_back({Layout::DeviceManagerNode, valuePropertyOf(NodeKind::DeviceManager), name});
    }
    return Status::OK;
}

OcaStatus AmplifierState::setPower(std::uint8_t state, Changes& changes)
{
    // Working, standby and off; 0 ("none") is not a state a controller may ask for.
    if (state < 1 || state > 3) return Status::ParameterOutOfRange;
    // setPowerValue itself stores any value without this range check.
    setPowerValue(state, changes);
    return Status::OK;
}

void AmplifierState::setPowerValue(std::uint8_t state, Changes& changes)
{
    std::lock_guard lock(mutex_);
    if (power_ == state) return;
    power_ = state;
    changes.push_back({Layout::PowerManagerNode, valuePropertyOf(NodeKind::PowerManager), state});
}

// A label equal to the current one stores nothing, so the override map gains an entry only on a
// real change.
OcaStatus AmplifierState::setLabel(std::uint16_t node, const std::string& label, Changes& changes)
{
    if (label.size() > MaxLabelLength || !validUtf8(label)) return Status::ParameterOutOfRange;
    std::lock_guard lock(mutex_);
    if (!hasNode(node)) return Status::BadONo;
    auto it = labels_.find(node);
    const std::string& current = it != labels_.end() ? it->second : layout().node(node).label;
    if (current == label) return Status::OK;
    labels_[node] = label;
    changes.push_back({node, OCAModel::OcaPropertyID{2, 3}, label});
    return Status::OK;
}

OcaStatus AmplifierState::setEnabled(std::uint16_t node, bool enabled, Changes& changes)
{
    std::lock_guard lock(mutex_);
    if (!hasNode(node)) return Status::BadONo;
    if (enabled_[node] == enabled) return Status::OK;
    enabled_[node] = enabled;
    changes.push_back({node, OCAModel::OcaPropertyID{2, 1}, enabled});
    return Status::OK;
}

// Applies a value without setNumber's kind, range or behaviour checks. A value of the wrong
// alternative for the node's kind, or an unknown node, is ignored silently. A numeric write still
// makes the limiter follow through setLocked.
void AmplifierState::apply(std::uint16_t node, const NodeValue& value, Changes& changes)
{
    std::lock_guard lock(mutex_);
    if (!hasNode(node)) return;
    const Node& n = layout().node(node);
    if (isNumeric(n.kind) && std::holds_alternative<double>(value)) setLocked(node, std::get<double>(value), changes);
    if (isText(n.kind) && std::holds_alternative<std::string>(value)) {
        setTextLocked(node, std::get<std::string>(value), changes);
    }
}

void AmplifierState::setSerialNumber(const std::string& serial)
{
    std::lock_guard lock(mutex_);
    serialNumber_ = serial;
}

// The change record carries no value, so a listener has to read firmware() to learn the new list.
void AmplifierState::setFirmware(std::vector<OCAModel::OcaVersion> firmware, Changes& changes)
{
    std::lock_guard lock(mutex_);
    if (firmware_ == firmware) return;
    firmware_ = std::move(firmware);
    changes.push_back({Layout::FirmwareManagerNode, valuePropertyOf(NodeKind::FirmwareManager), {}});
}

// Called from setNumber with the lock held. Each start takes the next number from the shared
// counter runs_, so no earlier run has it, and steps still queued from an earlier run stop
// matching. The first step is due after MeasurementStepDelay.
void AmplifierState::startMeasurement(std::uint16_t node, Changes& changes, FollowUps& followUps)
{
    const Node& n = layout().node(node);
    const auto channel = static_cast<std::uint16_t>(n.channel);
    const bool calibration = n.behaviour == Behaviour::LoadPilotCalibration;
    const auto run = ++runs_;
    (calibration ? calibrationRuns_ : sweepRuns_)[channel] = run;
    setLocked(node, 1.0, changes);
    followUps.push_back({calibration ? FollowUp::Kind::CalibrationStep : FollowUp::Kind::SweepStep, channel, run,
                         MeasurementStepDelay});
}

void AmplifierState::followUp(const FollowUp& step, Changes& changes, FollowUps& next)
{
    std::lock_guard lock(mutex_);
    const Layout& layout = this->layout();
    if (step.kind == FollowUp::Kind::ResetDone) {
        const auto soft = layout.softReset();
        // Stale when a newer reset replaced this run or the soft reset node was written back to 0.
        if (step.run != resetRun_ || numbers_[layout.node(soft).slot] == 0.0) return;
        // A reset brings every setting back to its factory value; the name and power stay.
        const auto& nodes = layout.nodes();
        for (std::uint16_t i = 0; i < nodes.size(); ++i) {
            if (!nodes[i].setting) continue;
            if (isText(nodes[i].kind)) {
                setTextLocked(i, nodes[i].initialText, changes);
            } else {
                setLocked(i, nodes[i].initial, changes);
            }
        }
        resetRun_ = 0;
        setLocked(soft, 0.0, changes);
        return;
    }

    // Healthy trace: stage 1 goes to 2, 3 and 4, then 0, and the results are written before the
    // stage returns to 0. Failing means a load fault, a load status text containing "Fault", or
    // power other than 1. A failing run still moves from 1 to 2, then jumps to 5 from stage 2 or
    // later. Stages 0 and 5 end the run and schedule nothing further.
    if (step.channel >= layout.channels()) return;  // the channel has gone
    const bool calibration = step.kind == FollowUp::Kind::CalibrationStep;
    auto& runs = calibration ? calibrationRuns_ : sweepRuns_;
    if (runs[step.channel] != step.run) return;
    const auto& c = layout.channel(step.channel);
    const auto node = calibration ? c.calibration : c.sweepSwitch;
    const double position = numbers_[layout.node(node).slot];
    const bool failing = loads_[step.channel].fault != ChannelLoad::Fault::None ||
                         texts_[layout.node(c.loadStatus).slot].find("Fault") != std::string::npos || power_ != 1;
    double following = position + 1.0;
    if (failing && position >= 2.0) following = 5.0;
    if (position >= 4.0 && !failing) following = 0.0;
    const bool final = following == 0.0 || following == 5.0;
    if (final) runs[step.channel] = 0;
    if (following == 0.0) finishMeasurement(step, changes);
    setLocked(node, following, changes);
    if (!final) next.push_back({step.kind, step.channel, step.run, MeasurementStepDelay});
}

// The caller must hold mutex_. The order is: a described load with impedance above 0, then the
// channel's nominal load node, then its low reference node, and 8 as the last resort.
double AmplifierState::nominalLoad(std::uint16_t channel) const
{
    // The loudspeaker described as connected, else the one the channel is set up for.
    if (loads_[channel].impedance > 0.0) return loads_[channel].impedance;
    const Layout& layout = this->layout();
    const auto& c = layout.channel(channel);
    if (c.nominalLoad != NoNode) return numbers_[layout.node(c.nominalLoad).slot];
    if (c.lowReference != NoNode) return numbers_[layout.node(c.lowReference).slot];
    return 8.0;
}

// Calibration stores the current wall-clock time in whole seconds since the epoch. Each tone then
// takes the curve point nearest on a log scale: for a tone at 1000 between points at 900 and 1200,
// |ln 0.9| = 0.105 beats |ln 1.2| = 0.182, so 900 wins. A tone with no frequency node uses 1000.
void AmplifierState::finishMeasurement(const FollowUp& step, Changes& changes)
{
    const Layout& layout = this->layout();
    const auto& c = layout.channel(step.channel);
    const auto nominal = static_cast<float>(nominalLoad(step.channel));
    if (step.kind == FollowUp::Kind::CalibrationStep) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        setLocked(c.lastCalibration, static_cast<double>(seconds), changes);
        const std::string prefix = layout.node(c.block).role + ".LoadPilot.";
        for (auto [read, tone] : {std::pair{c.lowRead, "Low"}, std::pair{c.highRead, "High"}}) {
            const auto frequencyNode = layout.indexOfRole(prefix + tone + ".Frequency");
            const double frequency = frequencyNode ? numbers_[layout.node(*frequencyNode).slot] : 1000.0;
            // The load seen at the tone's frequency: the nearest point of the channel's curve.
            const auto curve = impedanceCurve(nominal, step.channel);
            std::size_t best = 0;
            for (std::size_t i = 1; i < curve.frequencies.size(); ++i) {
                if (std::abs(std::log(curve.frequencies[i] / frequency)) <
                    std::abs(std::log(curve.frequencies[best] / frequency))) {
                    best = i;
                }
            }
            // Rounds to two decimals and clamps to 0 to 200 before storing.
            const double value = std::round(curve.resistances[best] * 100.0) / 100.0;
            setLocked(read, std::clamp(value, 0.0, 200.0), changes);
        }
    } else {
        // The sweep keeps the whole curve. It reports the reading state first, then a value change
        // with no value, so a listener reads the curve through sweep().
        sweeps_[step.channel] = std::make_shared<const SweepResult>(impedanceCurve(nominal, step.channel));
        changes.push_back({c.sweepData, OCAModel::OcaPropertyID{3, 1}, std::uint8_t{1}});  // reading state: valid
        changes.push_back({c.sweepData, valuePropertyOf(NodeKind::SweepData), {}});
    }
}

// On each call, every temperature node moves by 1 with probability 0.35, in either direction. At
// or below 25 it always rises and at or above 70 it always falls, so 25 becomes 26 and 70 becomes
// 69. Nodes set to NoNode are skipped.
void AmplifierState::drift(std::mt19937& random, Changes& changes)
{
    std::bernoulli_distribution moves(0.35);
    std::bernoulli_distribution up(0.5);
    std::lock_guard lock(mutex_);
    const Layout& layout = this->layout();
    auto walk = [&](std::uint16_t node) {
        if (node == NoNode || !moves(random)) return;
        const double value = numbers_[layout.node(node).slot];
        double step = up(random) ? 1.0 : -1.0;
        if (value <= 25.0) step = 1.0;
        if (value >= 70.0) step = -1.0;
        setLocked(node, value + step, changes);
    };
    walk(layout.psuTemperature());
    walk(layout.slotTemperature());
    for (std::size_t n = 0; n < layout.channels(); ++n) walk(layout.channel(n).temperature);
    if (const auto bel = layout.belActualCurrent(); bel != NoNode && moves(random)) {
        const double value = numbers_[layout.node(bel).slot];
        // The current moves by 0.1 within 0.5 to 4.0 and is rounded to one decimal, so repeated
        // steps store 2.6 rather than accumulated float residue.
        const double next = std::clamp(value + (up(random) ? 0.1 : -0.1), 0.5, 4.0);
        setLocked(bel, std::round(next * 10.0) / 10.0, changes);
    }
}

// A node outside the given layout is BadONo even when no faults are set. Otherwise the atomic flag
// lets the common fault-free case return OK without taking the lock; its acquire pairs with the
// release in setFaults.
OcaStatus AmplifierState::refusal(const Layout& layout, std::uint16_t node, Access access) const
{
    if (node >= layout.nodes().size()) return Status::BadONo;
    if (!faulty_.load(std::memory_order_acquire)) return Status::OK;
    std::lock_guard lock(mutex_);
    return faults_ ? faults_->statusOf(node, access) : Status::OK;
}

void AmplifierState::setFaults(std::shared_ptr<const ObjectFaults> faults)
{
    std::lock_guard lock(mutex_);
    // A null or empty fault set is stored as null, so faulty_ stays false and refusal stays
    // lock-free.
    faults_ = faults && !faults->empty() ? std::move(faults) : nullptr;
    faulty_.store(faults_ != nullptr, std::memory_order_release);
}

void AmplifierState::setLoads(std::vector<ChannelLoad> loads)
{
    std::lock_guard lock(mutex_);
    // Extra loads are dropped and missing channels get a default-constructed load, so loads_
    // always has one entry per channel.
    loads.resize(layout().channels());
    loads_ = std::move(loads);
}

void AmplifierState::resize(std::uint16_t channels, Changes& changes)
{
    std::lock_guard lock(mutex_);
    const Layout& before = layout();
    if (channels == before.channels()) return;
    const Layout& after = *Layout::get(before.model(), channels);
    // The kept objects hold the same slots in both layouts (see Layout); new ones start afresh.
    const auto kept = std::min(before.nodes().size(), after.nodes().size());
    numbers_.resize(after.numberSlots());
    texts_.resize(after.textSlots());
    enabled_.resize(after.nodes().size(), true);
    for (std::size_t i = kept; i < after.nodes().size(); ++i) {
        const Node& n = after.node(static_cast<std::uint16_t>(i));
        if (isNumeric(n.kind)) numbers_[n.slot] = n.initial;
        if (isText(n.kind)) texts_[n.slot] = n.initialText;
    }
    std::erase_if(labels_, [&](const auto& entry) { return entry.first >= after.nodes().size(); });
    sweeps_.resize(channels);
    loads_.resize(channels);
    calibrationRuns_.resize(channels, 0);  // a run of a lost channel is stale once it returns
    sweepRuns_.resize(channels, 0);
    // The new layout is stored with release only after every vector matches it.
    layout_.store(&after, std::memory_order_release);

    // One event per block, each with the block's index in the member list at that moment: added
    // blocks in rising order, deleted ones from the last.
    const auto block = after.channelsBlock();
    const bool growing = channels > before.channels();
    const Layout& larger = growing ? after : before;
    const auto firstChannel = larger.node(block).members.size() - larger.channels();
    auto report = [&](std::size_t n, OCAModel::OcaPropertyChangeType type) {
        changes.push_back({block, valuePropertyOf(NodeKind::Block), Layout::onoOf(larger.channel(n).block), type,
                           static_cast<std::uint16_t>(firstChannel + n)});
    };
    if (growing) {
        for (std::size_t n = before.channels(); n < channels; ++n) report(n, OCAModel::OcaPropertyChangeType::ItemAdded);
    } else {
        for (std::size_t n = before.channels(); n-- > channels;) report(n, OCAModel::OcaPropertyChangeType::ItemDeleted);
    }
}

void AmplifierState::attach(const std::weak_ptr<StateListener>& listener)
{
    listeners_.add(listener);
}

void AmplifierState::detach(const StateListener* listener)
{
    listeners_.remove(listener);
}

// Runs without mutex_. It walks what listeners_.copy() returns and skips listeners that have
// expired. An empty change list notifies nobody.
void AmplifierState::publish(const Changes& changes) const
{
    if (changes.empty()) return;
    for (const auto& weak : listeners_.copy()) {
        if (auto listener = weak.lock()) listener->onChanges(changes);
    }
}

// Deterministic for a given nominal load and channel. Resonance is 55 × (1 + 0.05 × (channel mod
// 8)): channel 0 gives 55, channel 3 gives 63.25, and channel 8 is back at 55. At resonance the
// motional term is purely res, so for 8 ohms |Z| ≈ 6.4 + 40 = 46.4. Phases are in degrees.
SweepResult AmplifierState::impedanceCurve(float nominal, std::uint16_t channel)
{
    // Voice coil resistance and inductance in series with the mechanical resonance, which shows as
    // a parallel resonant circuit: the impedance peaks at the resonance and rises again with frequency.
    const double zn = std::clamp(static_cast<double>(nominal), 1.0, 64.0);
    const double re = 0.8 * zn;
    const double le = 0.00015 * zn / 8.0;
    const double fs = 55.0 * (1.0 + 0.05 * (channel % 8));
    const double res = 5.0 * zn;
    const double qms = 4.0;
    SweepResult result;
    for (const float frequency : OCAModel::VeskImpedanceSweepFrequencies) {
        const double f = frequency;
        const std::complex<double> motional = res / std::complex<double>(1.0, qms * (f / fs - fs / f));
        const std::complex<double> z = std::complex<double>(re, 2.0 * std::numbers::pi * f * le) + motional;
        result.frequencies.push_back(static_cast<float>(f));
        result.resistances.push_back(static_cast<float>(std::abs(z)));
        result.phases.push_back(static_cast<float>(std::arg(z) * 180.0 / std::numbers::pi));
    }
    return result;
}

// The lead byte gives the sequence length. 0x80 to 0xBF and 0xF8 and above are refused as leads,
// and every following byte must match 10xxxxxx. The decoded code point is then checked: C0 80
// decodes to 0 in two bytes and is refused as overlong, and ED A0 80 decodes to 0xD800, a
// surrogate, and is refused.
bool AmplifierState::validUtf8(const std::string& text)
{
    std::size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused.
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        const bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
                              (length == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace VeskExtension
