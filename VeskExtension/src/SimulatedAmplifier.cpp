/*
 * Keeps one simulated amplifier's live AmplifierState in step with its settings description. The
 * constructor seeds a new state from the whole description. update compares the next description
 * with the stored description_ and applies only what differs, putting value changes into the
 * caller's Changes. It bumps revision_ when the channel count, serial, firmware or readiness
 * changes. showLoadFaults turns a channel's load fault into text on that channel's load status
 * objects. Users are held weakly in users_ and hear onAmplifierLost when loseUsers runs.
 */
#include "SimulatedAmplifier.h"

namespace VeskExtension {

namespace {

// A faulty load shows in the channel's load status readings, unless the description gives those
// readings itself. Only channels whose fault changed (or that are new) are touched.
void showLoadFaults(AmplifierState& state, const AmplifierDescription* before, const AmplifierDescription& next,
                    Changes& changes)
{
    const Layout& layout = state.layout();
    for (std::uint16_t n = 0; n < next.resolvedLoads.size() && n < layout.channels(); ++n) {
        const auto fault = next.resolvedLoads[n].fault;
        const bool known = before != nullptr && n < before->resolvedLoads.size();
        // With an earlier description that covers channel n, only a changed fault is written;
        // otherwise, at construction or for a channel that just appeared, only a fault other than
        // None is. For example, going from 2 to 4 channels, channel 3 with fault None is skipped.
        if (known ? before->resolvedLoads[n].fault == fault : fault == ChannelLoad::Fault::None) continue;
        const std::string prefix = "Dev.Channels." + std::to_string(n) + ".Status.";
        for (auto [suffix, text] : {std::pair{"LoadStatus", ChannelLoad::statusText(fault)},
                                    std::pair{"LoadStatusReason", ChannelLoad::reasonText(fault)}}) {
            const auto role = prefix + suffix;
            // A value the description gives for the same role takes precedence over the text
            // derived from the fault.
            if (next.values.contains(role)) continue;
            // Roles the layout lacks are skipped without error.
            if (const auto node = layout.indexOfRole(role)) state.apply(*node, std::string(text), changes);
        }
    }
}

}  // namespace

SimulatedAmplifier::SimulatedAmplifier(const AmplifierDescription& description)
    : descriptor_(description.descriptor),
      model_(description.model),
      state_(std::make_shared<AmplifierState>(*Layout::get(*description.model, description.channels), true)),
      online_(description.online),
      ready_(description.ready),
      description_(description)
{
    // The state was created just above, so the changes are gathered only because the setters need
    // somewhere to put them, and are then dropped.
    Changes ignored;
    state_->setDeviceName(description.name, ignored);
    state_->setSerialNumber(description.serial);
    state_->setPowerValue(description.power, ignored);
    state_->setFirmware(description.firmware, ignored);
    state_->setFaults(description.resolvedFaults);
    state_->setLoads(description.resolvedLoads);
    showLoadFaults(*state_, nullptr, description, ignored);
    // The description's explicit values are applied after all the setters above.
    for (const auto& [node, value] : description.resolvedValues) state_->apply(node, value, ignored);
}

void SimulatedAmplifier::update(const AmplifierDescription& next, Changes& changes)
{
    const auto& before = description_;
    bool reported = false;
    // Objects up to here existed before; the ones after belong to channels that just appeared.
    const auto keptNodes = std::min(state_->layout().nodes().size(), Layout::get(*next.model, next.channels)->nodes().size());
    const bool resized = next.channels != before.channels;
    if (resized) {
        state_->resize(next.channels, changes);
        reported = true;
    }
    if (next.name != before.name) state_->setDeviceName(next.name, changes);
    if (next.serial != before.serial) {
        state_->setSerialNumber(next.serial);
        reported = true;
    }
    if (next.power != before.power) state_->setPowerValue(next.power, changes);
    if (next.firmware != before.firmware) {
        state_->setFirmware(next.firmware, changes);
        reported = true;
    }
    // After a resize, faults and loads are set again even when their JSON is unchanged, because
    // the layout they refer to has changed.
    if (resized || next.faults != before.faults) state_->setFaults(next.resolvedFaults);
    if (resized || next.loads != before.loads) {
        state_->setLoads(next.resolvedLoads);
        showLoadFaults(*state_, &before, next, changes);
    }
    if (resized || next.values != before.values) {
        // Only what the description changed: values set since through the objects stay.
        for (const auto& [node, value] : next.resolvedValues) {
            const auto& role = state_->layout().node(node).role;
            auto old = before.values.find(role);
            // next.values always holds role here, because resolvedValues was built from it.
            if (node >= keptNodes || old == before.values.end() || *old != next.values[role]) {
                state_->apply(node, value, changes);
            }
        }
    }
    if (next.ready != before.ready) {
        ready_ = next.ready;
        reported = true;
    }
    // Going online or offline does not bump the revision; SimulatedNetwork::apply compares
    // online() before and after instead.
    online_ = next.online;
    // At most one increment per update, however many reported properties changed.
    if (reported) ++revision_;
    // Stored so that the next update compares against what was just applied.
    description_ = next;
}

void SimulatedAmplifier::addUser(const std::weak_ptr<AmplifierUser>& user)
{
    users_.add(user);
}

void SimulatedAmplifier::removeUser(const AmplifierUser* user)
{
    users_.remove(user);
}

void SimulatedAmplifier::loseUsers()
{
    for (const auto& weak : users_.take()) {
        // Users that have already expired fail lock() and are skipped.
        if (auto user = weak.lock()) user->onAmplifierLost(*this);
    }
}

}  // namespace VeskExtension
