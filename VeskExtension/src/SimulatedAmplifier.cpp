#include "SimulatedAmplifier.h"

namespace VeskExtension {

SimulatedAmplifier::SimulatedAmplifier(const AmplifierDescription& description)
    : descriptor_(description.descriptor),
      model_(description.model),
      state_(std::make_shared<AmplifierState>(Layout::get(*description.model, description.channels), true)),
      online_(description.online),
      ready_(description.ready),
      description_(description)
{
    Changes ignored;
    state_->setDeviceName(description.name, ignored);
    state_->setSerialNumber(description.serial);
    state_->setPowerValue(description.power, ignored);
    state_->setFirmware(description.firmware, ignored);
    for (const auto& [node, value] : description.resolvedValues) state_->apply(node, value, ignored);
}

void SimulatedAmplifier::update(const AmplifierDescription& next, Changes& changes)
{
    const auto& before = description_;
    bool reported = false;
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
    if (next.values != before.values) {
        // Only what the description changed: values set since through the objects stay.
        for (const auto& [node, value] : next.resolvedValues) {
            const auto& role = state_->layout().node(node).role;
            auto old = before.values.find(role);
            if (old == before.values.end() || *old != next.values[role]) state_->apply(node, value, changes);
        }
    }
    if (next.ready != before.ready) {
        ready_ = next.ready;
        reported = true;
    }
    online_ = next.online;
    if (reported) ++revision_;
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
        if (auto user = weak.lock()) user->onAmplifierLost(*this);
    }
}

}  // namespace VeskExtension
