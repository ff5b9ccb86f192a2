#pragma once

// What the driver knows of one device's object tree: per object its class, owner, role, members
// and the last known value of each property, so that GetRole, GetMembers, GetOwner and
// GetClassIdentification never go over the wire, and reads can be served while the device is away.
//
// Threads: the device link writes on the io thread, proxies (through the link) on theirs, readers
// read on any thread. A shared mutex guards everything; readers get copies, so nothing they hold
// changes under them. Whole trees are swapped in at once (replace), so a reader never sees half of a
// fetch.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Ocp1ClassCatalog.h"
#include "Ocp1Messages.h"
#include "Ocp1Types.h"

namespace Ocp1 {

// A bound of a ranged value: none, or a value held on the heap, since most properties have no bounds
// and a snapshot holds every property of every object of a device. Immutable, so copies share it.
class OptionalBound {
public:
    OptionalBound() = default;
    OptionalBound(std::nullopt_t) {}
    OptionalBound(PropertyValue value) : value_(std::make_shared<const PropertyValue>(std::move(value))) {}
    OptionalBound(const std::optional<PropertyValue>& value)
        : value_(value ? std::make_shared<const PropertyValue>(*value) : nullptr)
    {
    }
    explicit operator bool() const { return value_ != nullptr; }
    const PropertyValue& operator*() const { return *value_; }
    const PropertyValue* operator->() const { return value_.get(); }
    std::optional<PropertyValue> optional() const
    {
        return value_ ? std::optional<PropertyValue>(*value_) : std::nullopt;
    }
    bool operator==(const OptionalBound& other) const
    {
        return value_ == other.value_ || (value_ && other.value_ && *value_ == *other.value_);
    }
    // std::optional's own comparison would take this class for a value and find an empty bound
    // unequal to an empty optional: compare optional() instead.
    friend bool operator==(const OptionalBound&, const std::optional<PropertyValue>&) = delete;

private:
    std::shared_ptr<const PropertyValue> value_;
};

struct PropertyState {
    using Clock = std::chrono::steady_clock;

    std::optional<PropertyValue> value;
    // Getters of ranged values answer value, min and max; PropertyChanged may move either bound.
    OptionalBound minimum;
    OptionalBound maximum;
    // The snapshot's version when this property last changed: a writer that read version v knows a
    // notification came in since when this is newer.
    std::uint64_t version = 0;
    Clock::time_point updated{};  // when last read from the device or notified
    // Set when a write may have changed the value without a notification yet: read it again.
    bool stale = false;
    bool operator==(const PropertyState&) const = default;
};

struct ObjectInfo {
    ONo ono = 0;
    ClassIdentification classIdentification;
    ClassKind kind = ClassKind::Root;  // the class, or its nearest ancestor we know
    ONo owner = 0;                     // the containing block; 0 for the root block and the managers
    std::string role;                  // as the device reports it
    // The dotted role path the system looks objects up by, set by the snapshot (see replace).
    std::string path;
    std::vector<ONo> members;  // of a block, in the device's order
    std::vector<std::pair<PropertyID, PropertyState>> properties;
    // A PropertyChanged subscription of this connection covers the object.
    bool subscribed = false;

    const PropertyState* property(PropertyID id) const;
    PropertyState* property(PropertyID id);
};

class TreeSnapshot {
public:
    // ---- reads, from any thread

    // Counts every change; 0 for a snapshot never filled.
    std::uint64_t version() const;
    bool empty() const;
    std::optional<ObjectInfo> object(ONo ono) const;
    // By the dotted path, e.g. "Dev.Channels.0.Mute".
    std::optional<ObjectInfo> objectByPath(std::string_view path) const;
    // A block's members in the device's order; none for an unknown object.
    std::optional<std::vector<ONo>> members(ONo block) const;
    std::optional<PropertyState> property(ONo ono, PropertyID id) const;
    // Every object, in the order replace was given them (the link gives the root block's tree depth
    // first, then the managers).
    std::vector<ObjectInfo> objects() const;

    // ---- writes, from the link

    // Takes a whole tree, owners before their members (depth first), and sets every path: a role that
    // already starts with its owner's path and a dot is taken as the path itself (devices that report
    // full paths), any other role is appended to its owner's path (devices that report local names).
    // An object without a known owner, or whose owner has no path, has its role as path; one without
    // a role has none. The first of two objects with one path keeps it. Every property gets the new
    // version.
    void replace(std::vector<ObjectInfo> objects);
    void clear();
    // A property's new value, minimum or maximum, by the change type. Without a value (one that did
    // not decode) and for list item changes the property is marked stale instead. The new version,
    // or none when the object is not in the snapshot or its class has no such property.
    std::optional<std::uint64_t> update(ONo ono, PropertyID id, PropertyChangeType change,
                                        std::optional<PropertyValue> value);
    // Marks the property stale unless it changed after seenVersion; true when marked.
    bool markStale(ONo ono, PropertyID id, std::uint64_t seenVersion);
    // A value a getter just read, and its bounds when the getter answers them, unless the property
    // changed after seenVersion (a notification that came in meanwhile is newer than the reply). It is
    // then fresh: not stale, updated now. The new version, or none when not stored: changed meanwhile,
    // or the object is not in the snapshot, or its class has no such property.
    std::optional<std::uint64_t> storeRead(ONo ono, PropertyID id, PropertyValue value,
                                           std::optional<PropertyValue> minimum, std::optional<PropertyValue> maximum,
                                           std::uint64_t seenVersion);
    void setSubscribed(ONo ono, bool subscribed);
    // The connection's subscriptions ended with it.
    void clearSubscriptions();

    // The path rule of replace, for one object below an owner whose path is ownerPath.
    static std::string pathOf(std::string_view ownerPath, std::string_view role);

private:
    // The property's state, added when the object's class has it; null otherwise. mutex_ held.
    PropertyState* stateOf(ONo ono, PropertyID id);

    mutable std::shared_mutex mutex_;
    // All guarded by mutex_.
    std::uint64_t version_ = 0;
    std::unordered_map<ONo, ObjectInfo> objects_;
    std::vector<ONo> order_;
    std::unordered_map<std::string, ONo> byPath_;
};

}  // namespace Ocp1
