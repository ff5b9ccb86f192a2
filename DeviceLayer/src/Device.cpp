/*
 * Keeps the instances that make up one device, each entry tagged with a classification, and
 * decides which entry is the active one. Public methods take the device's recursive lock, which is
 * shared with every entry and handed out by getLock, and then call private helpers (findEntry,
 * makeActive, trim, eraseInstance) that assume the lock is already held. Any change to the
 * instances_ vector also takes membershipMutex_, so containsInstance can read membership without
 * the recursive lock. create builds a device with one active instance and derives the device id
 * from that instance's descriptor. store and recall turn the entry list into JSON and back, with
 * each instance's own bytes carried as Base64.
 */
#include "Device.h"
#include "KorvoIDGenerator.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "Base64.h"

namespace DeviceLayer {

using Common::IDeviceInstance;
using Common::Identifier;
using Common::KorvoIDGenerator;

namespace {
using DeviceGuard = std::lock_guard<std::recursive_mutex>;
}

// Whole seconds since the system clock's epoch. It stamps new entries and also restamps an active
// entry when makeActive demotes it.
std::int64_t Device::now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The type id is cached from the factory once. factory_ is later lock()ed, so it is held weakly
// and the device does not keep the extension's factory alive.
Device::Device(const std::shared_ptr<IDeviceInstanceFactory>& factory, std::shared_ptr<std::recursive_mutex> lock)
    : factory_(factory), lock_(std::move(lock)), typeId_(factory->getTypeId())
{
}

std::shared_ptr<Device> Device::create(const std::shared_ptr<IDeviceInstanceFactory>& factory,
                                       std::shared_ptr<std::recursive_mutex> lock)
{
    // A null factory is rejected. A missing lock is replaced by a fresh one, so every device built
    // here has a lock to share with its entries.
    if (!factory) throw DeviceException("Cannot create device, invalid factory.");
    if (!lock) lock = std::make_shared<std::recursive_mutex>();
    std::shared_ptr<Device> device(new Device(factory, std::move(lock)));
    // Nobody else can reach the device yet, so its lock is not taken: a caller may hold other
    // locks here without ordering them against this device's lock.
    auto active = device->createInstanceUnlocked(InstanceClassification::Active, now());
    // The id comes from the first active instance's descriptor. announceDeviceInstance overwrites
    // it afterwards with the id of the descriptor it was given.
    device->setDeviceId(KorvoIDGenerator::generateDeviceId(active.instance->getDescriptor()));
    return device;
}

Identifier Device::getDeviceId() const
{
    // idMutex_ is separate from the recursive device lock, so the id can be read or set without
    // touching the device lock.
    std::lock_guard<std::mutex> guard(idMutex_);
    return deviceId_;
}

void Device::setDeviceId(const Identifier& deviceId)
{
    std::lock_guard<std::mutex> guard(idMutex_);
    deviceId_ = deviceId;
}

std::string Device::getTypeId() const
{
    DeviceGuard guard(*lock_);
    return typeId_;
}

std::shared_ptr<std::recursive_mutex> Device::getLock() const { return lock_; }

DeviceInstanceEntry Device::createInstance(InstanceClassification classification, std::int64_t creationTime)
{
    DeviceGuard guard(*lock_);
    return createInstanceUnlocked(classification, creationTime);
}

// The caller holds the device lock, or the device is not yet shared. Unclassified is refused
// outright. Active makes the new entry active and removes the former one. Every other
// classification is stored as Incoming, and only the newest Incoming entry is kept. The returned
// entry is a copy taken at the time of the call.
DeviceInstanceEntry Device::createInstanceUnlocked(InstanceClassification classification, std::int64_t creationTime)
{
    auto factory = factory_.lock();
    if (!factory) throw DeviceException("Cannot create instance, invalid factory.");
    if (classification == InstanceClassification::Unclassified) {
        throw DeviceException("Cannot create unclassified instance, maximum count exceeded.");
    }
    DeviceInstanceEntry entry;
    // Instance ids are random and independent of the descriptor, so two instances of the same
    // device never share one.
    entry.instanceId = KorvoIDGenerator::generateRandomId();
    entry.creationTime = creationTime;
    entry.instance = factory->createInstance();
    if (!entry.instance) throw DeviceException("Cannot create instance, invalid factory.");
    // Each entry carries the device's own lock, so whoever holds an entry can lock the device
    // without holding a Device.
    entry.lock = lock_;

    if (classification == InstanceClassification::Active) {
        // The entry is appended as Unclassified first. If it were already Active, makeActive would
        // return early and the current active entry would never be demoted.
        entry.classification = InstanceClassification::Unclassified;
        append(entry);
        makeActive(instances_.end() - 1);
        // The local entry still says Unclassified, so the stored entry, now Active, is returned
        // instead.
        return *findActive();
    }
    entry.classification = InstanceClassification::Incoming;
    append(entry);
    // Only one Incoming entry survives. Example: an Incoming entry at time 100 exists and a new
    // one at time 100 is appended. On equal times the later index wins, so the older entry is
    // erased.
    trim(InstanceClassification::Incoming, 1);
    // Any Unclassified leftovers are removed.
    trim(InstanceClassification::Unclassified, 0);
    return entry;
}

// Precedence decides the state. An Online incoming entry means OutOfSync. Otherwise an
// Incompatible incoming entry means Incompatible. Otherwise the active entry's state is mapped one
// to one.
DeviceState Device::getState() const
{
    DeviceGuard guard(*lock_);
    for (const auto& entry : instances_) {
        if (entry.classification == InstanceClassification::Incoming &&
            entry.instance->getState() == InstanceState::Online) {
            return DeviceState::OutOfSync;
        }
    }
    for (const auto& entry : instances_) {
        if (entry.classification == InstanceClassification::Incoming &&
            entry.instance->getState() == InstanceState::Incompatible) {
            return DeviceState::Incompatible;
        }
    }
    switch (getActiveInstance().instance->getState()) {
    case InstanceState::NotReady: return DeviceState::NotReady;
    case InstanceState::Online: return DeviceState::InSync;
    case InstanceState::Offline: return DeviceState::Offline;
    case InstanceState::Virtual: return DeviceState::Virtual;
    case InstanceState::Incompatible: return DeviceState::Incompatible;
    }
    // Reached only for an InstanceState value outside the listed enumerators.
    throw std::runtime_error("Not implemented! InstanceState @Device::GetState()");
}

void Device::removeInstance(const std::shared_ptr<IDeviceInstance>& instance)
{
    DeviceGuard guard(*lock_);
    // Unknown instances are ignored. Removing the active instance throws DeviceException (see
    // eraseInstance).
    eraseInstance(instance.get());
}

void Device::removeInstanceById(const Identifier& instanceId)
{
    DeviceGuard guard(*lock_);
    auto entry = findEntryById(instanceId);
    if (entry != instances_.end()) eraseInstance(entry->instance.get());
}

// Keeps only Active entries. The filtered list is built under the device lock and swapped in under
// the membership mutex.
void Device::removeInactiveInstances()
{
    DeviceGuard guard(*lock_);
    Entries list;
    for (const auto& entry : instances_) {
        if (entry.classification == InstanceClassification::Active) list.push_back(entry);
    }
    {
        std::lock_guard<std::mutex> membership(membershipMutex_);
        instances_.swap(list);
    }
    // `list` now holds the former entries: the extension's instances are released here, outside
    // the membership lock.
}

bool Device::hasInstance(const std::shared_ptr<IDeviceInstance>& instance) const
{
    DeviceGuard guard(*lock_);
    return findEntry(instance.get()) != instances_.end();
}

DeviceInstanceEntry Device::getInstance(const std::shared_ptr<IDeviceInstance>& instance) const
{
    // Locking is left to getInstanceOf.
    return getInstanceOf(instance.get());
}

DeviceInstanceEntry Device::getInstanceById(const Identifier& instanceId) const
{
    DeviceGuard guard(*lock_);
    auto entry = std::find_if(instances_.begin(), instances_.end(),
                              [&](const DeviceInstanceEntry& e) { return e.instanceId == instanceId; });
    // A missing id throws DeviceInstanceNotFoundException. Callers get a copy of the entry, never
    // a reference into instances_.
    if (entry == instances_.end()) throw DeviceInstanceNotFoundException();
    return *entry;
}

DeviceInstanceEntry Device::getInstanceOf(const IDeviceInstance* instance) const
{
    DeviceGuard guard(*lock_);
    auto entry = findEntry(instance);
    if (entry == instances_.end()) throw DeviceInstanceNotFoundException();
    return *entry;
}

std::vector<DeviceInstanceEntry> Device::getInstancesByClassification(InstanceClassification classification) const
{
    DeviceGuard guard(*lock_);
    std::vector<DeviceInstanceEntry> result;
    for (const auto& entry : instances_) {
        if (entry.classification == classification) result.push_back(entry);
    }
    return result;
}

std::vector<DeviceInstanceEntry> Device::getInstances() const
{
    DeviceGuard guard(*lock_);
    // Returns a copy, so callers may iterate it after the lock is released.
    return instances_;
}

DeviceInstanceEntry Device::getActiveInstance() const
{
    DeviceGuard guard(*lock_);
    auto active = findActive();
    // An entry list without an Active entry, which recall can install, throws runtime_error here
    // rather than the not-found exception.
    if (active == instances_.end()) throw std::runtime_error("FATAL, device impl. error, no active instance.");
    return *active;
}

// Only an Online incoming entry counts, the same condition that makes getState report OutOfSync.
// resolveOutOfSync relies on this and throws out when the device is in sync.
DeviceInstanceEntry Device::getIncomingInstance() const
{
    DeviceGuard guard(*lock_);
    for (const auto& entry : instances_) {
        if (entry.classification == InstanceClassification::Incoming &&
            entry.instance->getState() == InstanceState::Online) {
            return entry;
        }
    }
    throw DeviceInstanceNotFoundException();
}

void Device::setActiveInstance(const std::shared_ptr<IDeviceInstance>& instance)
{
    DeviceGuard guard(*lock_);
    auto entry = findEntry(instance.get());
    if (entry == instances_.end()) throw DeviceInstanceNotFoundException();
    // makeActive demotes and erases the previous active entry, so iterators held across this call
    // are no longer valid.
    makeActive(entry);
}

void Device::setActiveInstanceById(const Identifier& instanceId)
{
    DeviceGuard guard(*lock_);
    auto entry = findEntryById(instanceId);
    if (entry == instances_.end()) throw DeviceInstanceNotFoundException();
    makeActive(entry);
}

void Device::reclassifyInstance(const std::shared_ptr<IDeviceInstance>& instance, InstanceClassification classification)
{
    DeviceGuard guard(*lock_);
    reclassify(findEntry(instance.get()), classification);
}

void Device::reclassifyInstanceById(const Identifier& instanceId, InstanceClassification classification)
{
    DeviceGuard guard(*lock_);
    reclassify(findEntryById(instanceId), classification);
}

// A no-op when the classification is unchanged. The active entry can only be replaced, never
// reclassified away. A move to Active goes through makeActive. Other targets are set directly
// without trimming, so two Incoming entries can coexist this way.
void Device::reclassify(Entries::iterator entry, InstanceClassification classification)
{
    if (entry == instances_.end()) throw DeviceInstanceNotFoundException();
    if (entry->classification == classification) return;
    if (entry->classification == InstanceClassification::Active) {
        throw DeviceException("Invalid re-classification of currently active instance.");
    }
    if (classification == InstanceClassification::Active) {
        makeActive(entry);
    } else {
        entry->classification = classification;
    }
}

// The state is read before and after the instance's update, and nothing happens unless it changed.
// Only Incoming entries are acted on. When such an entry turns Online, an unmanaged device adopts
// it at once. A managed device adopts it only if the current active instance matches() it. When
// the entry turns Offline, or Incompatible on an unmanaged device, it is erased. Example: on a
// managed device an incoming entry moves NotReady to Online and does not match; it stays Incoming
// and getState reports OutOfSync.
void Device::updateInstance(const std::shared_ptr<IDeviceInstance>& instance, bool unmanaged)
{
    DeviceGuard guard(*lock_);
    auto entry = findEntry(instance.get());
    if (entry == instances_.end()) throw DeviceInstanceNotFoundException();
    // The entry shares this device's lock; holding it as well costs nothing and keeps the rule
    // that an entry's lock is held around calls into its instance.
    auto entryLock = entry->lock;
    DeviceGuard entryGuard(*entryLock);

    const InstanceState before = instance->getState();
    instance->update();
    const InstanceState after = instance->getState();
    if (before == after) return;

    entry = findEntry(instance.get());  // the update may have called back into this device
    if (entry == instances_.end() || entry->classification != InstanceClassification::Incoming) return;
    if (after == InstanceState::Online) {
        if (unmanaged) {
            makeActive(entry);
            return;
        }
        auto active = findActive();
        if (active != instances_.end() && active->instance->matches(instance.get())) {
            makeActive(findEntry(instance.get()));
        }
        // Otherwise the device stays out of sync until the user resolves it.
    } else if (after == InstanceState::Offline || (after == InstanceState::Incompatible && unmanaged)) {
        eraseInstance(instance.get());
    }
}

// Produces a JSON object with DeviceID, TypeID and an Instances array. Each element holds
// InstanceID, Classification as its integer value, Descriptor.CreationDateTime, and the instance's
// own store() bytes in Base64. The returned bytes are the dumped text, with no terminator.
std::vector<std::uint8_t> Device::store()
{
    DeviceGuard guard(*lock_);
    nlohmann::json instances = nlohmann::json::array();
    for (const auto& entry : instances_) {
        instances.push_back({
            {"InstanceID", KorvoIDGenerator::toString(entry.instanceId)},
            {"Classification", static_cast<int>(entry.classification)},
            {"Descriptor", {{"CreationDateTime", entry.creationTime}}},
            {"Instance", Common::Base64::encode(entry.instance->store())},
        });
    }
    const nlohmann::json document = {
        {"DeviceID", KorvoIDGenerator::toString(getDeviceId())},
        {"TypeID", typeId_},
        {"Instances", std::move(instances)},
    };
    const std::string text = document.dump();
    return {text.begin(), text.end()};
}

void Device::recall(const std::vector<std::uint8_t>& data)
{
    // The data is parsed before the lock is taken, so malformed input throws without blocking
    // other users of the device.
    const auto document = nlohmann::json::parse(data.begin(), data.end());
    DeviceGuard guard(*lock_);
    auto factory = factory_.lock();
    const auto typeId = document.find("TypeID");
    // TypeID must be a string equal to the live factory's type id. A missing factory or a mismatch
    // throws DeviceException before anything changes.
    if (!factory || typeId == document.end() || !typeId->is_string() ||
        typeId->get<std::string>() != factory->getTypeId()) {
        throw DeviceException("Device does not match recall data.");
    }
    const Identifier deviceId = KorvoIDGenerator::parseId(document.at("DeviceID").get<std::string>());

    // Everything is built aside first, so that a bad element leaves the device as it was.
    Entries recalled;
    // Missing keys throw through at() and wrong types through get(). Both abort the loop before
    // instances_ is touched.
    for (const auto& element : document.at("Instances")) {
        DeviceInstanceEntry entry;
        entry.instanceId = KorvoIDGenerator::parseId(element.at("InstanceID").get<std::string>());
        const auto& classification = element.at("Classification");
        if (!classification.is_number()) {
            // The library would turn a boolean into 0 or 1; only numbers are classifications.
            throw nlohmann::json::type_error::create(
                302, std::string("type must be number, but is ") + classification.type_name(), &classification);
        }
        entry.classification = static_cast<InstanceClassification>(classification.get<int>());
        entry.creationTime = element.at("Descriptor").at("CreationDateTime").get<std::int64_t>();
        // Each recalled entry gets a fresh instance from the factory, which then restores itself
        // from its decoded bytes.
        entry.instance = factory->createInstance();
        if (!entry.instance) throw DeviceException("Cannot create instance, invalid factory.");
        entry.instance->recall(Common::Base64::decode(element.at("Instance").get<std::string>()));
        entry.lock = lock_;
        recalled.push_back(std::move(entry));
    }
    {
        std::lock_guard<std::mutex> membership(membershipMutex_);
        instances_.swap(recalled);  // the former entries are released with `recalled`, below
    }
    // The value equals the factory's type id, checked above.
    typeId_ = typeId->get<std::string>();
    setDeviceId(deviceId);
}

Device::Entries::iterator Device::findEntry(const IDeviceInstance* instance)
{
    // Entries are matched by pointer identity with a linear scan.
    return std::find_if(instances_.begin(), instances_.end(),
                        [&](const DeviceInstanceEntry& entry) { return entry.instance.get() == instance; });
}

Device::Entries::const_iterator Device::findEntry(const IDeviceInstance* instance) const
{
    return std::find_if(instances_.begin(), instances_.end(),
                        [&](const DeviceInstanceEntry& entry) { return entry.instance.get() == instance; });
}

Device::Entries::iterator Device::findEntryById(const Identifier& instanceId)
{
    return std::find_if(instances_.begin(), instances_.end(),
                        [&](const DeviceInstanceEntry& entry) { return entry.instanceId == instanceId; });
}

Device::Entries::const_iterator Device::findActive() const
{
    // The first Active entry, or end() when there is none.
    return std::find_if(instances_.begin(), instances_.end(), [](const DeviceInstanceEntry& entry) {
        return entry.classification == InstanceClassification::Active;
    });
}

// Demotes every Active entry to Unclassified and stamps it with now(). The target is then
// promoted, and trim removes every Unclassified entry, the demoted one included. trim erases from
// the vector, so iterators taken before the call are invalid afterwards; updateInstance looks its
// entry up again for this reason.
void Device::makeActive(Entries::iterator entry)
{
    if (entry->classification == InstanceClassification::Active) return;
    for (auto& other : instances_) {
        if (other.classification == InstanceClassification::Active) {
            other.classification = InstanceClassification::Unclassified;
            other.creationTime = now();
        }
    }
    entry->classification = InstanceClassification::Active;
    trim(InstanceClassification::Unclassified, 0);  // the former active instance goes
}

// An unknown instance is ignored and the active one throws. The membership mutex is held only for
// the erase itself.
void Device::eraseInstance(const IDeviceInstance* instance)
{
    auto entry = findEntry(instance);
    if (entry == instances_.end()) return;
    if (entry->classification == InstanceClassification::Active) throw DeviceException("Cannot remove active instance.");
    // Locals are destroyed in reverse order. The guard declared below goes first, so the
    // instance's destructor runs unlocked.
    const auto removed = entry->instance;  // released after the membership lock
    std::lock_guard<std::mutex> membership(membershipMutex_);
    instances_.erase(entry);
}

void Device::append(const DeviceInstanceEntry& entry)
{
    std::lock_guard<std::mutex> membership(membershipMutex_);
    instances_.push_back(entry);
}

// Takes only the membership mutex, not the device lock. getDeviceOfInstance uses it to test
// membership while another device's lock may be held.
bool Device::containsInstance(const IDeviceInstance* instance) const
{
    std::lock_guard<std::mutex> membership(membershipMutex_);
    return std::any_of(instances_.begin(), instances_.end(),
                       [&](const DeviceInstanceEntry& entry) { return entry.instance.get() == instance; });
}

// Keeps the `maximum` newest entries of one classification and erases the rest.
void Device::trim(InstanceClassification classification, std::size_t maximum)
{
    // Newest first by creation time; on equal times the later-appended entry counts as newer.
    std::vector<std::pair<std::int64_t, std::size_t>> candidates;
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        if (instances_[i].classification == classification) candidates.emplace_back(instances_[i].creationTime, i);
    }
    if (candidates.size() <= maximum) return;
    // Pairs compare by time, then by index, both descending. Example: Incoming entries at indices
    // 0, 2 and 3 with times 100, 200 and 200 and maximum 1 sort as (200,3), (200,2), (100,0).
    // Index 3 is kept; indices 2 and 0 are erased.
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    std::vector<const IDeviceInstance*> doomed;
    // Instance pointers are collected first, because each erase shifts the indices that follow it.
    for (std::size_t i = maximum; i < candidates.size(); ++i) doomed.push_back(instances_[candidates[i].second].instance.get());
    for (const auto* instance : doomed) eraseInstance(instance);
}

}  // namespace DeviceLayer
