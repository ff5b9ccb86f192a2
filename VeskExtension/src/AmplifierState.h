#pragma once

#include <chrono>
#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ChannelLoad.h"
#include "Layout.h"
#include "ObjectFaults.h"
#include "OcaPropertyID.h"
#include "OcaTypes.h"
#include "OcaValueHolder.h"
#include "OcaVersion.h"
#include "VeskImpedanceSweepFrequencies.h"
#include "WeakList.h"

namespace VeskExtension {

// One changed property, for the property-changed events of every instance that shows the state.
// A list property reports an item added or deleted with the item as value and its index as key.
struct Change {
    Change(std::uint16_t node, OCAModel::OcaPropertyID property, OCAModel::OcaValueHolder value,
           OCAModel::OcaPropertyChangeType changeType = OCAModel::OcaPropertyChangeType::CurrentChanged,
           OCAModel::OcaValueHolder key = {})
        : node(node), property(std::move(property)), value(std::move(value)), changeType(changeType), key(std::move(key))
    {
    }

    std::uint16_t node = NoNode;
    OCAModel::OcaPropertyID property;
    OCAModel::OcaValueHolder value;
    OCAModel::OcaPropertyChangeType changeType = OCAModel::OcaPropertyChangeType::CurrentChanged;
    OCAModel::OcaValueHolder key;
};
using Changes = std::vector<Change>;

// A value given from outside (settings, records): numbers for numeric objects, text for texts.
using NodeValue = std::variant<double, std::string>;

// A step the amplifier takes on its own a little later (end of a reset, next measurement stage).
struct FollowUp {
    enum class Kind : std::uint8_t { ResetDone, CalibrationStep, SweepStep };
    Kind kind = Kind::ResetDone;
    std::uint16_t channel = 0;
    std::uint64_t run = 0;
    std::chrono::milliseconds delay{0};  // before the simulation's time scale
};
using FollowUps = std::vector<FollowUp>;

struct SweepResult {
    std::vector<float> resistances;
    std::vector<float> phases;
    std::vector<float> frequencies;
};

// Something that shows a state and reports its changes (a device instance).
class StateListener {
public:
    virtual void onChanges(const Changes& changes) = 0;

protected:
    ~StateListener() = default;
};

// The values of one amplifier's objects. A live state belongs to a simulated amplifier and acts
// (resets, measures, drifts, fails the calls its faults name); the state of an instance without
// amplifier only keeps values. A live state's channel count can change: its layout is then another
// of the same model, and the objects of the channels it lost are gone (calls on them answer BadONo,
// reads of their values give nothing).
// Thread-safe: every operation takes the state's own mutex, a leaf lock; publish() calls the
// listeners without it.
class AmplifierState {
public:
    static constexpr std::size_t MaxTextLength = 256;
    static constexpr std::size_t MaxLabelLength = 64;
    static constexpr auto ResetDelay = std::chrono::milliseconds(1500);
    static constexpr auto MeasurementStepDelay = std::chrono::milliseconds(400);
    static constexpr std::size_t SweepPoints = OCAModel::VeskImpedanceSweepFrequencies.size();

    AmplifierState(const Layout& layout, bool live);

    // A state with the same values that does not act: what an instance keeps when its amplifier goes.
    std::shared_ptr<AmplifierState> snapshot() const;

    // The tree as it is now; layouts live for the process, so the reference stays valid after a resize.
    const Layout& layout() const { return *layout_.load(std::memory_order_acquire); }
    bool live() const { return live_; }

    // Why a call of `access` on the object of `node` fails, as seen in `layout` (a layout the caller
    // took from this state): BadONo when the node is not in it, the status of a fault, else OK.
    OCAModel::OcaStatus refusal(const Layout& layout, std::uint16_t node, Access access) const;
    void setFaults(std::shared_ptr<const ObjectFaults> faults);
    // What is connected to each output; channels beyond the list have the default load.
    void setLoads(std::vector<ChannelLoad> loads);
    // Another channel count: the objects of kept channels keep their values, new ones start with
    // their initial values. Reports each channel block added or deleted on the member list of
    // "Dev.Channels".
    void resize(std::uint16_t channels, Changes& changes);

    double number(std::uint16_t node) const;
    std::string text(std::uint16_t node) const;
    std::string deviceName() const;
    std::string serialNumber() const;
    std::uint8_t power() const;
    std::vector<OCAModel::OcaVersion> firmware() const;
    // Components 6 and 10 report the same major version (a missing one counts as 0).
    bool firmwareCompatible() const;
    std::string label(std::uint16_t node) const;
    bool enabled(std::uint16_t node) const;
    bool positionEnabled(std::uint16_t node, std::uint16_t position) const;
    bool sweepValid(std::uint16_t channel) const;
    SweepResult sweep(std::uint16_t channel) const;
    // The setting objects and their values, in tree order, and the tree they were read in.
    struct Settings {
        const Layout* layout = nullptr;
        std::vector<std::pair<std::uint16_t, NodeValue>> values;
    };
    Settings settings() const;

    // Writes through the AES70 objects: validated, and reported in `changes` only when the value changes.
    OCAModel::OcaStatus setNumber(std::uint16_t node, double value, Changes& changes, FollowUps& followUps);
    OCAModel::OcaStatus setText(std::uint16_t node, const std::string& value, Changes& changes);
    OCAModel::OcaStatus setDeviceName(const std::string& name, Changes& changes);
    OCAModel::OcaStatus setPower(std::uint8_t state, Changes& changes);
    OCAModel::OcaStatus setLabel(std::uint16_t node, const std::string& label, Changes& changes);
    OCAModel::OcaStatus setEnabled(std::uint16_t node, bool enabled, Changes& changes);

    // Values from settings or records, already validated; sensors included.
    void apply(std::uint16_t node, const NodeValue& value, Changes& changes);
    void setSerialNumber(const std::string& serial);
    void setFirmware(std::vector<OCAModel::OcaVersion> firmware, Changes& changes);
    void setPowerValue(std::uint8_t state, Changes& changes);

    // The next step of something started earlier; stale runs are ignored.
    void followUp(const FollowUp& step, Changes& changes, FollowUps& next);
    // Slow random walk of the sensors of a running amplifier.
    void drift(std::mt19937& random, Changes& changes);

    void attach(const std::weak_ptr<StateListener>& listener);
    void detach(const StateListener* listener);
    // Tells every attached listener; call without holding any lock of the caller's that a listener may take.
    void publish(const Changes& changes) const;

    // Loudspeaker-like impedance curve of a channel with nominal impedance `nominal`.
    static SweepResult impedanceCurve(float nominal, std::uint16_t channel);
    static bool validUtf8(const std::string& text);

private:
    bool hasNode(std::uint16_t node) const { return node < layout().nodes().size(); }
    void setLocked(std::uint16_t node, double value, Changes& changes);
    void setTextLocked(std::uint16_t node, const std::string& value, Changes& changes);
    void startMeasurement(std::uint16_t node, Changes& changes, FollowUps& followUps);
    void finishMeasurement(const FollowUp& step, Changes& changes);
    double nominalLoad(std::uint16_t channel) const;

    std::atomic<const Layout*> layout_;  // written under mutex_
    const bool live_;
    std::atomic<bool> faulty_{false};   // written under mutex_; whether faults_ names anything

    mutable std::mutex mutex_;
    std::shared_ptr<const ObjectFaults> faults_;             // guarded by mutex_
    std::vector<ChannelLoad> loads_;                         // guarded by mutex_, by channel
    std::vector<double> numbers_;                            // guarded by mutex_, by slot
    std::vector<std::string> texts_;                         // guarded by mutex_, by slot
    std::string deviceName_;                                 // guarded by mutex_
    std::string serialNumber_;                               // guarded by mutex_
    std::uint8_t power_ = 1;                                 // guarded by mutex_; AES70 Working
    std::vector<OCAModel::OcaVersion> firmware_;             // guarded by mutex_
    std::map<std::uint16_t, std::string> labels_;            // guarded by mutex_; only changed ones
    std::vector<bool> enabled_;                              // guarded by mutex_, by node
    std::vector<std::shared_ptr<const SweepResult>> sweeps_;  // guarded by mutex_, by channel
    std::uint64_t runs_ = 0;                                 // guarded by mutex_; last run number handed out
    std::uint64_t resetRun_ = 0;                             // guarded by mutex_
    std::vector<std::uint64_t> calibrationRuns_;             // guarded by mutex_, by channel
    std::vector<std::uint64_t> sweepRuns_;                   // guarded by mutex_, by channel
    WeakList<StateListener> listeners_;
};

}  // namespace VeskExtension
