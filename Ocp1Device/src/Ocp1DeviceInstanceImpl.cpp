/*
 * Implements the OCP.1 device instance the device layer holds, in three kinds: live ones bound to
 * a DeviceLink, placeholders built from a recalled record that show its tree until a device binds,
 * and virtual ones built from a model's template that never bind. Each read or write first takes a
 * Binding under bindingMutex_, which picks the link's snapshot or the instance's own one. unbind
 * copies the link's tree into own_, so the objects stay visible after the link goes. update()
 * works out the state from the link's state, the model name and whether the device's tree has the
 * recalled shape. store() and recall() move settings through DeviceRecord, and subscribers get
 * property changes through deliver.
 */
#include "Ocp1DeviceInstanceImpl.h"

#include <algorithm>
#include <condition_variable>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "ExtensionException.h"
#include "Logger.h"
#include "OcaKnownObjects.h"
#include "OcaPropertyChangedEventData.h"
#include "Ocp1HostQueue.h"
#include "Ocp1ModelValues.h"
#include "Ocp1ObjectAccess.h"
#include "Ocp1Proxies.h"
#include "Ocp1Writer.h"

namespace Ocp1Device {

using DeviceLayer::InstanceState;
namespace Status = OCAModel::OcaStatusCode;

namespace {

// Replies to a recall's Sets come by their deadline; this covers the io thread's delay in telling.
constexpr std::chrono::seconds kRecallGrace{1};

// The scheme of the simulator's virtual devices, so that the device layer and projects treat both alike.
std::string virtualDescriptor()
{
    // thread_local gives each thread its own generator, so concurrent creations share no generator
    // state.
    thread_local boost::uuids::random_generator generator;
    return "VIRTUAL_" + boost::uuids::to_string(generator());
}

// What must not change for a recalled device to be the one recalled: its objects, their classes,
// owners, roles and members.
using Shape = std::tuple<Ocp1::ONo, Ocp1::ClassID, Ocp1::ONo, std::string, std::vector<Ocp1::ONo>>;

// Sorted, so two trees with the same objects compare equal whatever their order; property values
// take no part, so a device whose settings changed still has the recalled shape.
std::vector<Shape> shapeOf(const std::vector<Ocp1::ObjectInfo>& tree)
{
    std::vector<Shape> shape;
    shape.reserve(tree.size());
    for (const auto& o : tree) shape.emplace_back(o.ono, o.classIdentification.classID, o.owner, o.role, o.members);
    std::sort(shape.begin(), shape.end());
    return shape;
}

// Used when a model has no template yet, so a virtual device still has its root block, with the
// root's well-known number and class and nothing else set.
std::vector<Ocp1::ObjectInfo> rootBlockAlone()
{
    const auto root = OCAModel::rootBlockIdentification();
    Ocp1::ObjectInfo block;
    block.ono = root.ONo;
    block.classIdentification = {root.ClassIdentification.ClassID, root.ClassIdentification.ClassVersion};
    block.kind = Ocp1::ClassKind::Block;
    return {block};
}

void requireHost(const InstanceOptions& options)
{
    if (!options.host) throw std::invalid_argument("Ocp1Device::DeviceInstance: no host queue");
}

}  // namespace

// ---- creation

std::shared_ptr<DeviceInstance> DeviceInstance::createFor(const std::string& typeId,
                                                          std::shared_ptr<Ocp1::DeviceLink> link,
                                                          InstanceOptions options)
{
    requireHost(options);
    if (!link) throw std::invalid_argument("Ocp1Device::DeviceInstance: no link");
    // The instance's descriptor is the device's, so the link must already have read its identity.
    const auto identity = link->identity();
    if (!identity) throw std::invalid_argument("Ocp1Device::DeviceInstance: the link has read no identity");
    auto instance = std::make_shared<DeviceInstanceImpl>(Kind::Live, typeId, identity->descriptor, std::move(options));
    instance->bindTo(std::move(link));
    // Reported NotReady until the device layer's first update: its change of state is what makes
    // the device layer compare an incoming instance with the active one.
    return instance;
}

std::shared_ptr<DeviceInstance> DeviceInstance::createFrom(const DeviceRecord& record, InstanceOptions options)
{
    requireHost(options);
    // Any record that is not Virtual, a stored Live one included, becomes a Placeholder showing
    // the recalled tree until a link binds.
    const Kind kind = record.kind == Kind::Virtual ? Kind::Virtual : Kind::Placeholder;
    auto instance = std::make_shared<DeviceInstanceImpl>(kind, record.typeId, record.descriptor, std::move(options));
    // Only placeholders keep their tree as the expected shape; virtual records never bind, so they
    // have nothing to check.
    instance->showOwn(record.tree, kind == Kind::Placeholder);
    return instance;
}

std::shared_ptr<DeviceInstance> DeviceInstance::createVirtual(const std::string& typeId,
                                                              const std::vector<Ocp1::ObjectInfo>& templateTree,
                                                              InstanceOptions options)
{
    requireHost(options);
    // An empty template yields the root block alone.
    auto tree = templateTree.empty() ? rootBlockAlone() : templateTree;
    // The template came from a device: its serial number is that device's, not this one's.
    for (Ocp1::ObjectInfo& object : tree) {
        if (!Ocp1::isA(object.kind, Ocp1::ClassKind::DeviceManager)) continue;
        // Objects of DeviceManager kind that lack property 3.2 are left as they are; those that
        // have it get an empty string.
        if (Ocp1::PropertyState* serial = object.property({3, 2})) serial->value = std::string();
    }
    // Each virtual instance gets a fresh descriptor, so two built from one template never match
    // each other.
    auto instance = std::make_shared<DeviceInstanceImpl>(Kind::Virtual, typeId, virtualDescriptor(), std::move(options));
    instance->showOwn(std::move(tree), false);
    return instance;
}

// Virtual instances start as Virtual and all others as NotReady, so a live instance's first
// update() is a change of state.
DeviceInstanceImpl::DeviceInstanceImpl(Kind kind, std::string typeId, std::string descriptor, InstanceOptions options)
    : kind_(kind),
      typeId_(std::move(typeId)),
      descriptor_(std::move(descriptor)),
      options_(std::move(options)),
      reported_(kind == Kind::Virtual ? InstanceState::Virtual : InstanceState::NotReady)
{
}

// The snapshot is built outside the lock; it and the expected tree are then swapped in together.
// With expected false, expectedTree_ is emptied, so treeAsExpected accepts any tree.
void DeviceInstanceImpl::showOwn(std::vector<Ocp1::ObjectInfo> tree, bool expected)
{
    auto snapshot = std::make_shared<Ocp1::TreeSnapshot>();
    std::vector<Ocp1::ObjectInfo> expectedTree;
    if (expected) expectedTree = tree;
    snapshot->replace(std::move(tree));
    snapshot->clearSubscriptions();  // what a link knew, it no longer keeps current
    std::lock_guard lock(bindingMutex_);
    own_ = std::move(snapshot);
    expectedTree_ = std::move(expectedTree);
}

// ---- binding

std::shared_ptr<Ocp1::DeviceLink> DeviceInstanceImpl::link() const
{
    std::lock_guard lock(bindingMutex_);
    return link_;
}

ProxyContext::Binding DeviceInstanceImpl::binding() const
{
    // One lock covers link_ and own_, so a Binding never pairs a link with a stale own snapshot.
    // binding.own is set only when unbound, and recallToOwn relies on it.
    std::lock_guard lock(bindingMutex_);
    Binding binding;
    if (link_) {
        binding.link = link_;
        auto linked = link_->snapshot();
        // Until the link's first tree, what the instance knew is better than nothing.
        if (linked->empty() && own_ && !own_->empty()) {
            binding.snapshot = own_;
        } else {
            binding.snapshot = std::move(linked);
            binding.linkView = true;
        }
    } else {
        binding.snapshot = own_;
        binding.own = own_;
    }
    return binding;
}

void DeviceInstanceImpl::bindTo(std::shared_ptr<Ocp1::DeviceLink> link)
{
    // A null link means unbind, and a virtual instance refuses every link.
    if (!link) {
        unbind();
        return;
    }
    if (kind_ == Kind::Virtual) {
        KORVO_LOG(Warning) << "OCP.1 instance " << descriptor_ << " is virtual and shows no device";
        return;
    }
    // A different descriptor only warns: the link is bound anyway.
    if (const auto identity = link->identity(); identity && identity->descriptor != descriptor_) {
        KORVO_LOG(Warning) << "OCP.1 instance " << descriptor_ << " bound to device " << identity->descriptor;
    }
    {
        std::lock_guard lock(bindingMutex_);
        link_ = link;
    }
    // Before the link is Online its tree is not judged and is taken as matching;
    // onLinkStateChanged judges it once the link goes Online.
    treeMatches_ = link->state() != Ocp1::LinkState::Online || treeAsExpected(*link);
}

void DeviceInstanceImpl::unbind()
{
    const auto link = this->link();
    if (!link) return;
    // Copied before the link goes, so that no call ever sees neither.
    std::shared_ptr<Ocp1::TreeSnapshot> copy;
    // When the link read no objects, own_ is kept (a placeholder keeps its recalled tree), or
    // becomes an empty snapshot when there was none, so binding() always has a snapshot.
    if (auto objects = link->snapshot()->objects(); !objects.empty()) {
        copy = std::make_shared<Ocp1::TreeSnapshot>();
        copy->replace(std::move(objects));
        copy->clearSubscriptions();
    }
    std::lock_guard lock(bindingMutex_);
    if (link_ != link) return;  // bound anew meanwhile
    link_.reset();
    if (copy) {
        own_ = std::move(copy);
    } else if (!own_) {
        own_ = std::make_shared<Ocp1::TreeSnapshot>();
    }
}

bool DeviceInstanceImpl::treeAsExpected(const Ocp1::DeviceLink& link) const
{
    std::vector<Ocp1::ObjectInfo> expected;
    {
        std::lock_guard lock(bindingMutex_);
        // Copied under the lock and compared outside it. An empty expected tree accepts any tree;
        // live and virtual instances always have an empty one.
        expected = expectedTree_;
    }
    if (expected.empty()) return true;
    const bool same = shapeOf(expected) == shapeOf(link.snapshot()->objects());
    if (!same) {
        KORVO_LOG(Warning) << "OCP.1 instance " << descriptor_ << ": the device's tree is not the recalled one";
    }
    return same;
}

// ---- state

InstanceState DeviceInstanceImpl::currentState() const
{
    // The order of checks matters: Offline wins over everything, and a link reporting another
    // model name is Incompatible even while NotReady. Example: link NotReady, model "A" against
    // typeId "B" gives Incompatible, not NotReady.
    if (kind_ == Kind::Virtual) return InstanceState::Virtual;
    const auto link = this->link();
    if (!link) return InstanceState::Offline;
    const auto state = link->state();
    if (state == Ocp1::LinkState::Offline) return InstanceState::Offline;
    if (const auto identity = link->identity(); identity && identity->model.name != typeId_) {
        return InstanceState::Incompatible;
    }
    if (state == Ocp1::LinkState::NotReady) return InstanceState::NotReady;
    return treeMatches_ ? InstanceState::Online : InstanceState::Incompatible;
}

void DeviceInstanceImpl::update()
{
    const auto state = currentState();
    // exchange stores the new state in every case and returns the old one, so only a change is
    // logged.
    if (reported_.exchange(state) != state) {
        KORVO_LOG(Debug) << "OCP.1 instance " << descriptor_ << " is now in state " << static_cast<int>(state);
    }
}

void DeviceInstanceImpl::onLinkStateChanged(Ocp1::LinkState state)
{
    if (state != Ocp1::LinkState::Online) return;
    // Judged again on every move to Online, so a device whose tree changed while it was offline is
    // found Incompatible when it reconnects.
    if (const auto link = this->link()) treeMatches_ = treeAsExpected(*link);
}

void DeviceInstanceImpl::notifyUnmanaged(std::int32_t value)
{
    KORVO_LOG(Trace) << "OCP.1 instance " << descriptor_ << " unmanaged: " << value;
}

// ---- objects

std::weak_ptr<OCAModel::IOcaRoot> DeviceInstanceImpl::GetOcaObject(OCAModel::OcaObjectIdentification identification)
{
    // Looks the object up in the current snapshot and throws when the number is not there.
    const auto object = objectIn(*binding().snapshot, identification.ONo);
    if (!object) throw OCAModel::IOcaDevice::ObjectNotFoundException();
    OCAModel::IOcaRoot* proxy = nullptr;
    {
        std::lock_guard lock(objectsMutex_);
        auto& slot = objects_[object->ono];
        // When the object at that number now has another class, the old proxy is kept in retired_
        // rather than destroyed, because pointers already handed out alias the instance and must
        // stay valid while it lives.
        if (slot && slot->GetClassID() != object->classIdentification.classID) retired_.push_back(std::move(slot));
        if (!slot) slot = makeProxy(*this, *object);
        proxy = slot.get();
    }
    // Shares the instance's ownership: a held object keeps its instance alive.
    return std::shared_ptr<OCAModel::IOcaRoot>(shared_from_this(), proxy);
}

// ---- settings

void DeviceInstanceImpl::refreshStale()
{
    const auto binding = this->binding();
    // Only a link view has values the device can be asked for; the own snapshot is already what
    // the instance holds.
    if (!binding.linkView) return;
    for (const Ocp1::ObjectInfo& object : binding.snapshot->objects()) {
        for (const auto& [id, state] : object.properties) {
            ObjectAccess::Reading ignored;
            // Each property marked stale, for example by a recall to the device, is read again;
            // the reading itself is discarded, and settings() and store() read the snapshot
            // afterwards.
            if (state.stale) ObjectAccess(*this, object).read(id, false, ignored);
        }
    }
}

std::vector<DeviceRecord::Setting> DeviceInstanceImpl::settings()
{
    refreshStale();
    return DeviceRecord::settingsOf(binding().snapshot->objects());
}

bool DeviceInstanceImpl::matches(Common::IDeviceInstance* other)
{
    auto* instance = dynamic_cast<DeviceInstanceImpl*>(other);
    if (instance == nullptr || instance->descriptor_ != descriptor_) return false;
    // An instance matches itself without reading settings, which may otherwise ask the device for
    // stale values.
    return instance == this || settings() == instance->settings();
}

std::vector<std::uint8_t> DeviceInstanceImpl::store()
{
    DeviceRecord record;
    record.descriptor = descriptor_;
    record.typeId = typeId_;
    record.kind = kind_;
    refreshStale();
    record.tree = binding().snapshot->objects();
    return record.bytes();
}

void DeviceInstanceImpl::recall(const std::vector<std::uint8_t>& data)
{
    const auto record = DeviceRecord::parse(data);
    // parse yields nothing for bytes that are not a device record; the recall is then refused with
    // an ExtensionException.
    if (!record) {
        KORVO_LOG(Error) << "Recall of OCP.1 instance " << descriptor_ << " refused: not a device record";
        throw Common::ExtensionException("Invalid device settings.");
    }
    const auto binding = this->binding();
    // A record of another tree keeps to the objects both have.
    std::vector<DeviceRecord::Setting> settings;
    for (auto& setting : DeviceRecord::settingsOf(record->tree)) {
        const auto object = binding.snapshot->object(setting.ono);
        // Example: a record setting for object 10001 as one kind is dropped when the bound tree
        // has no 10001 or has it as another kind.
        if (object && object->kind == setting.kind) settings.push_back(std::move(setting));
    }
    // Whether the values go to the device or into the own snapshot depends on the binding, not on
    // the instance's kind.
    if (binding.link) {
        recallToDevice(binding.link, settings);
    } else {
        recallToOwn(binding, settings);
    }
}

void DeviceInstanceImpl::recallToDevice(const std::shared_ptr<Ocp1::DeviceLink>& link,
                                        const std::vector<DeviceRecord::Setting>& settings)
{
    // Shared by the reply callbacks, which can run after this function has returned on a time-out,
    // so it lives on the heap under a shared_ptr.
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t left = 0;                // guarded by mutex
        std::vector<Ocp1::Status> statuses;  // guarded by mutex
    };
    auto pending = std::make_shared<Pending>();
    pending->left = settings.size();
    // Each status starts as Timeout, so a Set that is never answered counts as refused.
    pending->statuses.assign(settings.size(), Ocp1::StatusCode::Timeout);
    const auto finish = [pending](std::size_t index, Ocp1::Status status) {
        std::lock_guard lock(pending->mutex);
        pending->statuses[index] = status;
        // Wakes the waiter when the last reply comes in; with no settings, left starts at zero and
        // the wait returns at once.
        if (--pending->left == 0) pending->done.notify_all();
    };

    // Every Set goes out at once against one deadline: a device that does not answer costs one time-out.
    const auto deadline = Ocp1::Session::Clock::now() + options_.callTimeout;
    // The snapshot version from before any Set goes out, passed to markStale.
    const std::uint64_t seen = link->snapshot()->version();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const auto& setting = settings[i];
        const auto method = Ocp1::methodOf(setting.kind, setting.setter);
        try {
            Ocp1::Writer writer;
            Ocp1::writeValue(writer, setting.value);
            link->call(setting.ono, *method, 1, writer.take(), deadline,
                       [finish, i](Ocp1::Reply reply) { finish(i, reply.status); });
        } catch (const std::exception& e) {
            KORVO_LOG(Warning) << "OCP.1 instance " << descriptor_ << ": recall of object " << setting.ono
                               << " not sent: " << e.what();
            // A Set that cannot be encoded or sent is finished here, so left still reaches zero.
            finish(i, Ocp1::StatusCode::ParameterError);
        }
    }

    std::vector<Ocp1::Status> statuses;
    {
        std::unique_lock lock(pending->mutex);
        // Waits at most deadline plus kRecallGrace: with a two-second callTimeout, about three
        // seconds after sending.
        if (!pending->done.wait_until(lock, deadline + kRecallGrace, [&] { return pending->left == 0; })) {
            KORVO_LOG(Warning) << "OCP.1 instance " << descriptor_ << ": " << pending->left
                               << " recalled values not answered";
        }
        // Copied under the lock; replies arriving later change only Pending, which the callbacks
        // keep alive.
        statuses = pending->statuses;
    }
    std::size_t refused = 0;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (statuses[i] == Ocp1::StatusCode::OK) {
            // Accepted values are marked stale, so refreshStale later reads what the device
            // actually holds.
            link->markStale(settings[i].ono, settings[i].property, seen);
        } else {
            ++refused;
            KORVO_LOG(Debug) << "OCP.1 instance " << descriptor_ << ": recall of object " << settings[i].ono
                             << " answered status " << int(statuses[i]);
        }
    }
    if (refused > 0) {
        KORVO_LOG(Warning) << "OCP.1 instance " << descriptor_ << ": " << refused << " of " << settings.size()
                           << " recalled values not taken";
    }
}

// Settings are written one after another into the own snapshot, so a later one sees what an
// earlier one left.
void DeviceInstanceImpl::recallToOwn(const Binding& binding, const std::vector<DeviceRecord::Setting>& settings)
{
    std::size_t refused = 0;
    for (const auto& setting : settings) {
        const auto object = binding.own->object(setting.ono);  // as earlier settings left it
        // A setting is refused when its object is missing or writeOwn returns a status that is not
        // OK.
        if (!object || !OCAModel::isOk(writeOwn(*this, *binding.own, *object, setting.property, setting.value))) ++refused;
    }
    if (refused > 0) {
        KORVO_LOG(Warning) << "OCP.1 instance " << descriptor_ << ": " << refused << " of " << settings.size()
                           << " recalled values not taken";
    }
}

// ---- events

OCAModel::OcaStatus DeviceInstanceImpl::addSubscription(const OCAModel::OcaEvent& event,
                                                        const std::weak_ptr<OCAModel::IOcaEventHandler>& handler,
                                                        OCAModel::OcaBlob context)
{
    // Subscribing needs the emitter in the current snapshot; otherwise the answer is BadONo.
    if (!objectIn(*binding().snapshot, event.EmitterONo)) return Status::BadONo;
    return subscriptions_.add(event, handler, std::move(context));
}

OCAModel::OcaStatus DeviceInstanceImpl::removeSubscription(const OCAModel::OcaEvent& event,
                                                           const std::weak_ptr<OCAModel::IOcaEventHandler>& handler)
{
    return subscriptions_.remove(event, handler);
}

// Called by the link and delivered right away; raise serves writes made while a device lock is
// held.
void DeviceInstanceImpl::onPropertyChanged(const Ocp1::PropertyChange& change) { deliver(change); }

void DeviceInstanceImpl::raise(const Ocp1::PropertyChange& change)
{
    // The writer holds the device's lock, and handlers take device locks: they run on the host queue.
    options_.host->post([weak = weak_from_this(), change] {
        // The weak pointer lets an instance be destroyed before the post runs; it then delivers
        // nothing.
        if (const auto self = weak.lock()) self->deliver(change);
    });
}

void DeviceInstanceImpl::deliver(const Ocp1::PropertyChange& change)
{
    const OCAModel::OcaEvent event(change.emitter, OCAModel::propertyChangedEventID());
    const auto subscribers = subscriptions_.of(event);
    // Nobody subscribed means no event data is built.
    if (subscribers.empty()) return;
    OCAModel::OcaPropertyID property(change.property.defLevel, change.property.propertyIndex);
    // An OcaMute's state (4.1, which the link cannot read) is its proxy's boolean setting (5.1).
    if (!change.value && change.property == Ocp1::PropertyID{4, 1}) {
        const auto object = binding().snapshot->object(change.emitter);
        if (object && isMute(object->classIdentification.classID)) property = OCAModel::OcaPropertyID(5, 1);
    }
    // A change without a value gives an empty value holder.
    const auto data = std::make_shared<OCAModel::OcaPropertyChangedEventData>(
        change.emitter, OCAModel::propertyChangedEventID(), property,
        change.value ? holderOf(*change.value) : OCAModel::OcaValueHolder(), modelChangeType(change.changeType));
    for (const auto& subscriber : subscribers) {
        const auto handler = subscriber.handler.lock();
        if (!handler) continue;
        // A throwing handler is logged, and the remaining subscribers still get the event.
        try {
            handler->OnEvent(subscriber.context, data);
        } catch (const std::exception& e) {
            KORVO_LOG(Error) << "OCP.1 instance " << descriptor_ << ": an event handler threw: " << e.what();
        } catch (...) {
            KORVO_LOG(Error) << "OCP.1 instance " << descriptor_ << ": an event handler threw";
        }
    }
}

}  // namespace Ocp1Device
