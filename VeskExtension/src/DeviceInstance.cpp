/*
 * Puts an AES70 object tree over one AmplifierState, either the live state of a bound
 * SimulatedAmplifier or a private one. Each factory first shows a state, then builds the objects
 * for its layout. createFor and bindTo also register the instance as a user of the amplifier.
 * Object writes go through write(), which runs an AmplifierState setter, publishes the collected
 * changes and hands any follow-up steps to the network. The state calls back into onChanges, which
 * turns subscribed changes into events for the dispatcher. update() recomputes the reported
 * InstanceState from the binding and stores it atomically for getState().
 */
#include "DeviceInstance.h"

#include <algorithm>
#include <functional>
#include <type_traits>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "DeviceRecord.h"
#include "EventDispatcher.h"
#include "ExtensionException.h"
#include "IOcaDevice.h"
#include "JsonInput.h"
#include "Logger.h"
#include "OcaObjects.h"
#include "SimulatedNetwork.h"

namespace VeskExtension {

using DeviceLayer::InstanceState;
namespace Status = OCAModel::OcaStatusCode;

namespace {

// Every call yields a fresh random UUID after the "VIRTUAL_" prefix. The legacy record reader also
// treats that prefix as a mark of a virtual device. The generator is thread_local, so no thread
// shares one.
std::string virtualDescriptor()
{
    thread_local boost::uuids::random_generator generator;
    return "VIRTUAL_" + boost::uuids::to_string(generator());
}

// Compares identity, not contents: two layouts match only when they are the same object.
bool sameShape(const Layout& a, const Layout& b) { return &a == &b; }

}  // namespace

// reported_ starts as Virtual or NotReady and changes only when update() runs.
DeviceInstance::DeviceInstance(Kind kind, std::string descriptor, const ModelInfo& model, Links links)
    : kind_(kind),
      descriptor_(std::move(descriptor)),
      model_(model),
      links_(std::move(links)),
      reported_(kind == Kind::Virtual ? InstanceState::Virtual : InstanceState::NotReady)
{
}

DeviceInstance::~DeviceInstance()
{
    // Nothing to tell: states and amplifiers hold their listeners weakly and skip expired ones.
}

// Grows only. If objects_ already covers `size` nodes, nothing happens. A smaller layout leaves
// the existing objects and widest_ untouched, so their nodes stay resolvable. Example: 40 objects
// and a 52-node layout make objects 40 to 51.
void DeviceInstance::buildObjects(const Layout& layout)
{
    std::lock_guard lock(objectsMutex_);
    const auto size = layout.nodes().size();
    if (objects_.size() >= size) return;
    objects_.reserve(size);
    // Published before any new object can be handed out (GetOcaObject takes objectsMutex_ after this).
    widest_.store(&layout, std::memory_order_release);
    for (auto i = static_cast<std::uint16_t>(objects_.size()); i < size; ++i) {
        objects_.push_back(makeObject(*this, i, layout.node(i)));
    }
}

// The changes from setting the firmware are discarded, since no listener or subscriber exists yet.
// The default firmware is asked for with serial number 0.
std::shared_ptr<DeviceInstance> DeviceInstance::createVirtual(const ModelInfo& model, Links links)
{
    const auto& layout = *Layout::get(model, model.channels);
    auto instance = std::shared_ptr<DeviceInstance>(
        new DeviceInstance(Kind::Virtual, virtualDescriptor(), model, std::move(links)));
    auto state = std::make_shared<AmplifierState>(layout, false);
    Changes ignored;
    state->setFirmware(ModelCatalog::defaultFirmware(model, 0), ignored);
    instance->showState(std::move(state));
    instance->buildObjects(layout);
    return instance;
}

// Models are compared by address. amplifier_ is set in both cases; in the incompatible case the
// state differs from the amplifier's, so currentState reports Incompatible.
std::shared_ptr<DeviceInstance> DeviceInstance::createFor(const ModelInfo& model,
                                                          const std::shared_ptr<SimulatedAmplifier>& amplifier,
                                                          Links links)
{
    const bool compatible = &amplifier->model() == &model;
    auto instance = std::shared_ptr<DeviceInstance>(
        new DeviceInstance(Kind::Live, amplifier->descriptor(), model, std::move(links)));
    if (compatible) {
        instance->showState(amplifier->state());
    } else {
        // Another model answers under this identity: the tree stays that of the factory's model,
        // with values of its own, and the instance reports itself incompatible.
        instance->showState(std::make_shared<AmplifierState>(*Layout::get(model, model.channels), false));
    }
    // Builds from the shown state's layout, which in the incompatible case is the factory model's
    // and not the amplifier's.
    instance->buildObjects(instance->state()->layout());
    {
        std::lock_guard lock(instance->bindingMutex_);
        instance->amplifier_ = amplifier;
    }
    amplifier->addUser(instance);
    return instance;
}

// The kind is Placeholder unless the record is virtual. Without stored firmware, the model's
// default is derived from the record's serial number. Objects exist before applyRecord, so its
// published changes refer to built nodes.
std::shared_ptr<DeviceInstance> DeviceInstance::createFrom(const DeviceRecord& record, Links links)
{
    const auto& layout = *Layout::get(*record.model, record.channels);
    auto instance = std::shared_ptr<DeviceInstance>(new DeviceInstance(
        record.isVirtual ? Kind::Virtual : Kind::Placeholder, record.descriptor, *record.model, std::move(links)));
    auto state = std::make_shared<AmplifierState>(layout, false);
    Changes ignored;
    state->setSerialNumber(record.serial);
    state->setFirmware(record.firmware ? *record.firmware
                                       : ModelCatalog::defaultFirmware(*record.model, serialNumberOf(record.serial)),
                       ignored);
    instance->showState(std::move(state));
    instance->buildObjects(layout);
    instance->applyRecord(record);
    instance->adopted_ = true;  // it comes from a project
    return instance;
}

// The pointer is swapped under bindingMutex_. The previous state is detached and the new one
// attached only after the lock is released, so neither call runs while bindingMutex_ is held.
void DeviceInstance::showState(std::shared_ptr<AmplifierState> state)
{
    std::shared_ptr<AmplifierState> previous;
    {
        std::lock_guard lock(bindingMutex_);
        previous = std::exchange(state_, state);
    }
    if (previous) previous->detach(this);
    state->attach(weak_from_this());
}

std::shared_ptr<AmplifierState> DeviceInstance::state() const
{
    std::lock_guard lock(bindingMutex_);
    return state_;
}

std::shared_ptr<SimulatedAmplifier> DeviceInstance::amplifier() const
{
    std::lock_guard lock(bindingMutex_);
    return amplifier_;
}

// The ONo is resolved against the layout shown now; an unknown one throws. buildObjects runs
// before indexing, so a channel added since the last build gets its object, and *index is within
// objects_.
std::weak_ptr<OCAModel::IOcaRoot> DeviceInstance::GetOcaObject(OCAModel::OcaObjectIdentification identification)
{
    const Layout& layout = state()->layout();
    const auto index = layout.indexOfONo(identification.ONo);
    if (!index) throw OCAModel::IOcaDevice::ObjectNotFoundException();
    buildObjects(layout);  // the amplifier may have gained channels
    OCAModel::IOcaRoot* object = nullptr;
    {
        std::lock_guard lock(objectsMutex_);
        object = objects_[*index].get();
    }
    // Shares the instance's ownership: a locked object keeps its instance alive, and every object
    // expires with it.
    return std::shared_ptr<OCAModel::IOcaRoot>(shared_from_this(), object);
}

std::string DeviceInstance::getDescriptor() { return descriptor_; }

// The checks run in this order. No amplifier gives Virtual or Offline, depending on kind. A
// private state beside a bound amplifier gives Incompatible, even when that amplifier is ready. A
// shared state gives NotReady until the amplifier is ready, then Incompatible if its firmware is
// not compatible, and Online otherwise.
InstanceState DeviceInstance::currentState() const
{
    std::shared_ptr<SimulatedAmplifier> amplifier;
    std::shared_ptr<AmplifierState> state;
    {
        std::lock_guard lock(bindingMutex_);
        amplifier = amplifier_;
        state = state_;
    }
    if (!amplifier) return kind_ == Kind::Virtual ? InstanceState::Virtual : InstanceState::Offline;
    if (state != amplifier->state()) return InstanceState::Incompatible;  // another model or size
    if (!amplifier->ready()) return InstanceState::NotReady;
    if (!state->firmwareCompatible()) return InstanceState::Incompatible;
    return InstanceState::Online;
}

// exchange stores the new state and returns the old one, so only an actual transition is logged.
void DeviceInstance::update()
{
    const auto state = currentState();
    if (reported_.exchange(state) != state) {
        KORVO_LOG(Trace) << "Instance " << descriptor_ << " is now in state " << static_cast<int>(state) << ".";
    }
}

DeviceLayer::InstanceState DeviceInstance::getState() { return reported_.load(); }

// A null pointer or an instance of another extension's type never matches.
bool DeviceInstance::matches(Common::IDeviceInstance* other)
{
    auto* instance = dynamic_cast<DeviceInstance*>(other);
    if (instance == nullptr || instance->descriptor_ != descriptor_) return false;
    return DeviceRecord::settingsOf(*state()) == DeviceRecord::settingsOf(*instance->state());
}

// Any nonzero value clears adopted_; zero leaves it as it is.
void DeviceInstance::notifyUnmanaged(std::int32_t value)
{
    if (value != 0) adopted_ = false;
}

std::vector<std::uint8_t> DeviceInstance::store()
{
    return DeviceRecord::serialize(descriptor_, kind_ == Kind::Virtual, adopted_, *state());
}

// Only this extension's own JSON format is accepted here, never a legacy record. On bad bytes the
// shown state is left untouched.
void DeviceInstance::recall(const std::vector<std::uint8_t>& data)
{
    DeviceRecord record;
    try {
        record = DeviceRecord::parseOwn(data);
    } catch (const InvalidInput& e) {
        KORVO_LOG(Error) << "Recall of instance " << descriptor_ << " refused: " << e.what() << ".";
        throw Common::ExtensionException("Invalid device settings.");
    }
    applyRecord(record);
    adopted_ = true;
}

// Only name, power and setting values are applied; descriptor, serial and firmware are not. All
// changes are collected and published once. Roles the current layout lacks are skipped: an
// 8-channel record on a 4-channel state applies nothing under "Dev.Channels.4" to
// "Dev.Channels.7".
void DeviceInstance::applyRecord(const DeviceRecord& record)
{
    const auto current = state();
    Changes changes;
    if (record.name) current->setDeviceName(*record.name, changes);
    if (record.power) current->setPowerValue(*record.power, changes);
    for (const auto& [role, value] : record.values) {
        // A record of another size keeps to the channels both have.
        if (auto node = current->layout().indexOfRole(role)) current->apply(*node, value, changes);
    }
    current->publish(changes);
}

// The amplifier's state is adopted only when its layout is the very one shown. Otherwise the
// instance keeps its private state and currentState reports Incompatible.
void DeviceInstance::bindTo(const std::shared_ptr<SimulatedAmplifier>& amplifier)
{
    if (sameShape(amplifier->state()->layout(), state()->layout())) {
        showState(amplifier->state());
        buildObjects(amplifier->state()->layout());
    }
    {
        std::lock_guard lock(bindingMutex_);
        amplifier_ = amplifier;
    }
    amplifier->addUser(weak_from_this());
}

// removeUser comes first. onAmplifierLost then runs the same path as a lost amplifier and leaves a
// snapshot of the last values.
void DeviceInstance::unbind()
{
    std::shared_ptr<SimulatedAmplifier> amplifier;
    {
        std::lock_guard lock(bindingMutex_);
        amplifier = amplifier_;
    }
    if (!amplifier) return;
    amplifier->removeUser(this);
    onAmplifierLost(*amplifier);
}

// A call about an amplifier other than the bound one is ignored. Only a state shared with the
// amplifier is replaced by a snapshot; a private state stays as it was.
void DeviceInstance::onAmplifierLost(const SimulatedAmplifier& amplifier)
{
    std::shared_ptr<AmplifierState> shared;
    {
        std::lock_guard lock(bindingMutex_);
        if (amplifier_.get() != &amplifier) return;
        amplifier_.reset();
        if (state_ == amplifier.state()) shared = state_;
    }
    // Keep showing the last values the amplifier had.
    if (shared) showState(shared->snapshot());
}

// if constexpr picks the setter's form by whether it also takes FollowUps. Follow-ups are dropped
// when there is no network.
template <typename Set, typename... Args>
OCAModel::OcaStatus DeviceInstance::write(Set set, const Args&... args)
{
    const auto current = state();
    Changes changes;
    FollowUps followUps;
    const auto status = [&] {
        // Only some setters start steps of their own (resets, measurements).
        if constexpr (std::is_invocable_v<Set, AmplifierState&, const Args&..., Changes&, FollowUps&>) {
            return std::invoke(set, *current, args..., changes, followUps);
        } else {
            return std::invoke(set, *current, args..., changes);
        }
    }();
    current->publish(changes);
    if (!followUps.empty() && links_.network) links_.network->schedule(current, followUps);
    return status;
}

OCAModel::OcaStatus DeviceInstance::writeNumber(std::uint16_t node, double value)
{
    return write(&AmplifierState::setNumber, node, value);
}

OCAModel::OcaStatus DeviceInstance::writeText(std::uint16_t node, const std::string& value)
{
    return write(&AmplifierState::setText, node, value);
}

OCAModel::OcaStatus DeviceInstance::writeDeviceName(const std::string& name)
{
    return write(&AmplifierState::setDeviceName, name);
}

OCAModel::OcaStatus DeviceInstance::writePower(std::uint8_t power)
{
    return write(&AmplifierState::setPower, power);
}

OCAModel::OcaStatus DeviceInstance::writeLabel(std::uint16_t node, const std::string& label)
{
    return write(&AmplifierState::setLabel, node, label);
}

OCAModel::OcaStatus DeviceInstance::writeEnabled(std::uint16_t node, bool enabled)
{
    return write(&AmplifierState::setEnabled, node, enabled);
}

// An unknown emitter gives BadONo, and an expired handler gives ParameterError. Expired entries
// are pruned first. A second subscription for the same event and handler is not added, so the
// first context stays. subscriptionCount_ mirrors the size, so onChanges can skip the lock.
OCAModel::OcaStatus DeviceInstance::addSubscription(const OCAModel::OcaEvent& event,
                                                    const std::weak_ptr<OCAModel::IOcaEventHandler>& handler,
                                                    OCAModel::OcaBlob context)
{
    if (!state()->layout().indexOfONo(event.EmitterONo)) return Status::BadONo;
    auto locked = handler.lock();
    if (!locked) return Status::ParameterError;
    std::lock_guard lock(subscriptionsMutex_);
    std::erase_if(subscriptions_, [](const Subscription& s) { return s.handler.expired(); });
    const bool known = std::any_of(subscriptions_.begin(), subscriptions_.end(), [&](const Subscription& s) {
        return s.event == event && s.handler.lock() == locked;
    });
    if (!known) subscriptions_.push_back({event, handler, std::move(context)});
    subscriptionCount_ = subscriptions_.size();
    return Status::OK;
}

// Always returns OK. Expired entries are pruned as well. When `handler` has expired, target is
// null and only expired entries go.
OCAModel::OcaStatus DeviceInstance::removeSubscription(const OCAModel::OcaEvent& event,
                                                       const std::weak_ptr<OCAModel::IOcaEventHandler>& handler)
{
    std::lock_guard lock(subscriptionsMutex_);
    const auto target = handler.lock();
    std::erase_if(subscriptions_, [&](const Subscription& s) {
        auto subscriber = s.handler.lock();
        return !subscriber || (s.event == event && subscriber == target);
    });
    subscriptionCount_ = subscriptions_.size();
    return Status::OK;
}

// Copies the matches under the lock, so delivery runs without holding subscriptionsMutex_.
std::vector<std::pair<std::weak_ptr<OCAModel::IOcaEventHandler>, OCAModel::OcaBlob>> DeviceInstance::subscribersOf(
    OCAModel::OcaONo emitter, const OCAModel::OcaEventID& eventID) const
{
    std::vector<std::pair<std::weak_ptr<OCAModel::IOcaEventHandler>, OCAModel::OcaBlob>> result;
    std::lock_guard lock(subscriptionsMutex_);
    for (const auto& s : subscriptions_) {
        if (s.event.EmitterONo == emitter && s.event.EventID == eventID) result.emplace_back(s.handler, s.context);
    }
    return result;
}

// Only event ID {1,1} is matched. Wanted changes are gathered under subscriptionsMutex_ and posted
// after it is released. They point into `changes`, which outlives the loop.
void DeviceInstance::onChanges(const Changes& changes)
{
    if (subscriptionCount_.load() == 0) return;
    auto dispatcher = links_.dispatcher.lock();
    if (!dispatcher) return;
    const auto eventID = OCAModel::OcaEventID{1, 1};
    std::vector<const Change*> wanted;
    {
        std::lock_guard lock(subscriptionsMutex_);
        for (const auto& change : changes) {
            const auto ono = Layout::onoOf(change.node);
            if (std::any_of(subscriptions_.begin(), subscriptions_.end(), [&](const Subscription& s) {
                    return s.event.EmitterONo == ono && s.event.EventID == eventID;
                })) {
                wanted.push_back(&change);
            }
        }
    }
    for (const auto* change : wanted) {
        dispatcher->post({weak_from_this(), Layout::onoOf(change->node), change->property, change->value,
                          change->changeType, change->key});
    }
}

}  // namespace VeskExtension
