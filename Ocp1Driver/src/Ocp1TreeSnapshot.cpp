/*
 * Keeps a thread-safe copy of a device's object tree, with each object findable by number and by
 * dotted role path and kept in the order it was listed, together with its property values. Reads
 * take a shared lock and return copies. Every change takes the unique lock and raises one global
 * version counter, which is also stamped on each property it touches. replace swaps in a whole new
 * tree, while update, storeRead and markStale change single properties. storeRead and markStale
 * take the version their caller saw and refuse to act if the property changed since then, so a
 * slow read cannot overwrite a newer event.
 */
#include "Ocp1TreeSnapshot.h"

#include <mutex>

#include "Logger.h"

namespace Ocp1 {

// Linear search of the object's property list: it returns the first entry with this ID, or nullptr
// when the object has none, so callers must check the result.
const PropertyState* ObjectInfo::property(PropertyID id) const
{
    for (const auto& [pid, state] : properties) {
        if (pid == id) return &state;
    }
    return nullptr;
}

PropertyState* ObjectInfo::property(PropertyID id)
{
    // Reuses the const search. The cast only removes the constness that std::as_const added, since
    // *this is non-const here.
    return const_cast<PropertyState*>(std::as_const(*this).property(id));
}

std::uint64_t TreeSnapshot::version() const
{
    // Readers share the lock, so many can read at once while a writer waits.
    std::shared_lock lock(mutex_);
    return version_;
}

bool TreeSnapshot::empty() const
{
    std::shared_lock lock(mutex_);
    // True both before the first replace and after clear.
    return objects_.empty();
}

std::optional<ObjectInfo> TreeSnapshot::object(ONo ono) const
{
    std::shared_lock lock(mutex_);
    const auto found = objects_.find(ono);
    if (found == objects_.end()) return std::nullopt;
    // Returns a copy, so the caller keeps a consistent object even if replace swaps the tree right
    // after the lock is released.
    return found->second;
}

std::optional<ObjectInfo> TreeSnapshot::objectByPath(std::string_view path) const
{
    std::shared_lock lock(mutex_);
    // byPath_ is keyed by std::string, so a string is built from the view for the lookup.
    const auto found = byPath_.find(std::string(path));
    if (found == byPath_.end()) return std::nullopt;
    // at() cannot miss here: replace adds a path only after its object has passed the duplicate
    // check, and that object is then stored under the same number.
    return objects_.at(found->second);
}

std::optional<std::vector<ONo>> TreeSnapshot::members(ONo block) const
{
    std::shared_lock lock(mutex_);
    const auto found = objects_.find(block);
    if (found == objects_.end()) return std::nullopt;
    // Returns a copy of the member numbers. nullopt means the number is unknown, not that the
    // block has no members.
    return found->second.members;
}

std::optional<PropertyState> TreeSnapshot::property(ONo ono, PropertyID id) const
{
    std::shared_lock lock(mutex_);
    const auto found = objects_.find(ono);
    if (found == objects_.end()) return std::nullopt;
    // Finds only properties already present. Unlike stateOf, it does not add a property that the
    // catalogue knows but the fetch did not read.
    const PropertyState* state = found->second.property(id);
    if (!state) return std::nullopt;
    return *state;
}

std::vector<ObjectInfo> TreeSnapshot::objects() const
{
    std::shared_lock lock(mutex_);
    std::vector<ObjectInfo> all;
    all.reserve(order_.size());
    // Walks order_, so the result follows the order given to replace rather than the hash order of
    // objects_.
    for (ONo ono : order_) all.push_back(objects_.at(ono));
    return all;
}

// Worked cases: owner "Amp" with role "Gain" gives "Amp.Gain", and role "Amp.Gain" under "Amp"
// stays as it is. Role "AmpX.Gain" has no dot after "Amp", so it becomes "Amp.AmpX.Gain". An empty
// owner path keeps the bare role.
std::string TreeSnapshot::pathOf(std::string_view ownerPath, std::string_view role)
{
    // An object without a role (its GetRole failed) has no path: it is found by number only.
    if (ownerPath.empty() || role.empty()) return std::string(role);
    // Full paths, as our simulator's front reports them, already carry the owner's path.
    if (role.size() > ownerPath.size() && role.starts_with(ownerPath) && role[ownerPath.size()] == '.') {
        return std::string(role);
    }
    std::string path;
    path.reserve(ownerPath.size() + 1 + role.size());
    path.append(ownerPath).append(".").append(role);
    return path;
}

void TreeSnapshot::replace(std::vector<ObjectInfo> objects)
{
    // Built outside the lock: readers keep the old tree until the swap.
    std::unordered_map<ONo, ObjectInfo> byONo;
    std::vector<ONo> order;
    std::unordered_map<std::string, ONo> byPath;
    byONo.reserve(objects.size());
    order.reserve(objects.size());
    byPath.reserve(objects.size());
    const auto now = PropertyState::Clock::now();
    for (ObjectInfo& object : objects) {
        // Owners are looked up only among the objects already taken in, so an owner must come
        // before its members. A member listed first gets its bare role as its path. Owner number 0
        // means no owner.
        const auto owner = object.owner != 0 ? byONo.find(object.owner) : byONo.end();
        object.path = pathOf(owner != byONo.end() ? std::string_view(owner->second.path) : std::string_view(),
                             object.role);
        // Every property read in this fetch gets the same timestamp, taken once before the loop.
        for (auto& [pid, state] : object.properties) state.updated = now;
        const ONo ono = object.ono;
        // The duplicate's path was computed but is dropped with it: byPath never receives an entry
        // for it.
        if (byONo.contains(ono)) {
            KORVO_LOG(Warning) << "OCP.1 tree: object " << ono << " listed twice; the first is kept";
            continue;
        }
        // An object with an empty path is never put in byPath. On a clash the earlier object keeps
        // the path, and this one is still stored and reachable by number.
        if (!object.path.empty() && !byPath.emplace(object.path, ono).second) {
            KORVO_LOG(Warning) << "OCP.1 tree: role path \"" << object.path << "\" of object " << ono
                               << " is taken by object " << byPath.at(object.path) << "; found by number only";
        }
        // order and byONo grow together, and only for accepted objects, so order_ never names a
        // missing object.
        order.push_back(ono);
        byONo.emplace(ono, std::move(object));
    }

    // The lock is held only for the version stamp and the three moves, so readers wait just
    // briefly.
    std::unique_lock lock(mutex_);
    ++version_;
    for (auto& [ono, object] : byONo) {
        // Every property of the new tree carries the new version, so a storeRead or markStale
        // whose caller saw an older tree is refused. For example, a read started at version 7 that
        // finishes after replace raised the version to 8 is dropped.
        for (auto& [pid, state] : object.properties) state.version = version_;
    }
    objects_ = std::move(byONo);
    order_ = std::move(order);
    byPath_ = std::move(byPath);
}

void TreeSnapshot::clear()
{
    std::unique_lock lock(mutex_);
    // The bump lets anyone polling version() notice that the tree is gone.
    ++version_;
    objects_.clear();
    order_.clear();
    byPath_.clear();
}

// Takes no lock itself, so callers must already hold the unique lock. The returned pointer points
// into the object's property vector and is good only until that vector grows again.
PropertyState* TreeSnapshot::stateOf(ONo ono, PropertyID id)
{
    const auto found = objects_.find(ono);
    if (found == objects_.end()) return nullptr;
    ObjectInfo& object = found->second;
    if (PropertyState* state = object.property(id)) return state;
    // A property the fetch did not read (no getter, or it failed) but the catalogue knows.
    if (!propertyOf(object.kind, id)) return nullptr;
    return &object.properties.emplace_back(id, PropertyState{}).second;
}

// Applies one PropertyChanged event. It returns nullopt when the object is unknown, or when the
// property was neither read nor listed in the catalogue for the object's kind; otherwise it
// returns the new global version.
std::optional<std::uint64_t> TreeSnapshot::update(ONo ono, PropertyID id, PropertyChangeType change,
                                                  std::optional<PropertyValue> value)
{
    std::unique_lock lock(mutex_);
    PropertyState* state = stateOf(ono, id);
    if (!state) return std::nullopt;
    // Without a value, every change type only marks the property stale.
    if (!value) {
        state->stale = true;  // it changed, to something we could not read
    } else {
        switch (change) {
        case PropertyChangeType::CurrentChanged:
            state->value = std::move(value);
            state->stale = false;
            break;
        // Changing a bound leaves the stale flag as it was.
        case PropertyChangeType::MinChanged: state->minimum = std::move(value); break;
        case PropertyChangeType::MaxChanged: state->maximum = std::move(value); break;
        case PropertyChangeType::ItemAdded:
        case PropertyChangeType::ItemChanged:
        case PropertyChangeType::ItemDeleted:
            state->stale = true;  // the event names one item: the list as a whole is read again
            break;
        }
    }
    // Each accepted event raises the version by one and stamps it on this property, even when only
    // the stale flag changed.
    state->version = ++version_;
    state->updated = PropertyState::Clock::now();
    return version_;
}

// Only properties already present can be marked, and catalogue-only ones are not added. Example:
// with seenVersion 10 and the property at version 12, something newer arrived after the caller's
// view, so it returns false and leaves the flag alone.
bool TreeSnapshot::markStale(ONo ono, PropertyID id, std::uint64_t seenVersion)
{
    std::unique_lock lock(mutex_);
    const auto found = objects_.find(ono);
    if (found == objects_.end()) return false;
    PropertyState* state = found->second.property(id);
    if (!state || state->version > seenVersion) return false;
    state->stale = true;
    state->version = ++version_;
    return true;
}

std::optional<std::uint64_t> TreeSnapshot::storeRead(ONo ono, PropertyID id, PropertyValue value,
                                                     std::optional<PropertyValue> minimum,
                                                     std::optional<PropertyValue> maximum, std::uint64_t seenVersion)
{
    std::unique_lock lock(mutex_);
    PropertyState* state = stateOf(ono, id);
    // A property added just now has version 0: never newer than what the reader saw.
    if (!state || state->version > seenVersion) return std::nullopt;
    // The value is always replaced, but the bounds only when the read brought them, so a read
    // without bounds keeps the earlier ones.
    state->value = std::move(value);
    if (minimum) state->minimum = std::move(minimum);
    if (maximum) state->maximum = std::move(maximum);
    state->stale = false;
    state->version = ++version_;
    state->updated = PropertyState::Clock::now();
    return version_;
}

// Unknown objects and unchanged flags return without bumping the version, so watchers see no
// change.
void TreeSnapshot::setSubscribed(ONo ono, bool subscribed)
{
    std::unique_lock lock(mutex_);
    const auto found = objects_.find(ono);
    if (found == objects_.end() || found->second.subscribed == subscribed) return;
    found->second.subscribed = subscribed;
    ++version_;
}

void TreeSnapshot::clearSubscriptions()
{
    std::unique_lock lock(mutex_);
    // Raises the version even when no object was subscribed.
    for (auto& [ono, object] : objects_) object.subscribed = false;
    ++version_;
}

}  // namespace Ocp1
