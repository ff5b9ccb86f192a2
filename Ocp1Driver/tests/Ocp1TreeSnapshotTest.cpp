/*
 * Checks TreeSnapshot, which holds a device's object tree built from ObjectInfo records. The tests
 * cover paths joined from owner paths and roles, lookup by number, path and owner, and property
 * states stamped with a snapshot-wide version. They also cover when a notification, a write or a
 * read may change a property. Trees come from the object() and withValue() helpers and are loaded
 * with replace(). The last test runs two reader threads against a writer to check that readers
 * only ever see whole trees while versions keep rising.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Ocp1TreeSnapshot.h"

using namespace Ocp1;

namespace {

// The class identification takes the classID of kind with class version 2; the object has no
// properties until withValue adds them.
ObjectInfo object(ONo ono, ClassKind kind, ONo owner, std::string role, std::vector<ONo> members = {})
{
    ObjectInfo info;
    info.ono = ono;
    info.kind = kind;
    info.classIdentification = {classInfo(kind).classID, 2};
    info.owner = owner;
    info.role = std::move(role);
    info.members = std::move(members);
    return info;
}

// Only the value is set; the bounds stay empty and the property starts not stale.
ObjectInfo withValue(ObjectInfo info, PropertyID id, PropertyValue value)
{
    PropertyState state;
    state.value = std::move(value);
    info.properties.emplace_back(id, std::move(state));
    return info;
}

// A device reporting local names, except one sensor that reports its full path; owners first.
std::vector<ObjectInfo> channelTree(float gain = -6.0f)
{
    // Owners come before their members; 4100 has its role written out in full yet still gets the
    // path Dev.Temperature, and DeviceManager has owner 0, like the root.
    return {
        object(100, ClassKind::Block, 0, "Dev", {4096, 4100}),
        object(4096, ClassKind::Block, 100, "Channels", {4097}),
        object(4097, ClassKind::Block, 4096, "0", {4098, 4099}),
        withValue(object(4098, ClassKind::Gain, 4097, "Gain"), {4, 1}, gain),
        withValue(object(4099, ClassKind::BooleanActuator, 4097, "Mute"), {5, 1}, false),
        object(4100, ClassKind::TemperatureSensor, 100, "Dev.Temperature"),
        object(1, ClassKind::DeviceManager, 0, "DeviceManager"),
    };
}

}  // namespace

TEST(Ocp1TreeSnapshot, PathsJoinOwnerAndRoleUnlessTheRoleIsAlreadyTheFullPath)
{
    struct Case {
        const char* owner;
        const char* role;
        const char* path;
    };
    const Case cases[] = {
        {"", "Dev", "Dev"},
        {"", "DeviceManager", "DeviceManager"},
        {"Dev", "Channels", "Dev.Channels"},
        {"Dev.Channels", "0", "Dev.Channels.0"},
        {"Dev.Channels.0", "Mute", "Dev.Channels.0.Mute"},
        {"Dev.Channels", "Dev.Channels.0", "Dev.Channels.0"},
        {"Dev.Channels.0", "Dev.Channels.0.Status.TempLevel", "Dev.Channels.0.Status.TempLevel"},
        // Only the owner's whole path followed by a dot makes a full path.
        {"Dev", "DevMute", "Dev.DevMute"},
        {"Dev", "Dev", "Dev.Dev"},
        {"Dev.Channels", "Dev.Status", "Dev.Channels.Dev.Status"},
        {"Dev", "", ""},
    };
    // An empty owner leaves the role as the path, and an empty role yields an empty path whatever
    // the owner.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + " + " + c.role);
        EXPECT_EQ(TreeSnapshot::pathOf(c.owner, c.role), c.path);
    }
}

TEST(Ocp1TreeSnapshot, ObjectsAreFoundByNumberPathAndOwnerInTheDevicesOrder)
{
    TreeSnapshot snapshot;
    EXPECT_TRUE(snapshot.empty());
    snapshot.replace(channelTree());

    std::vector<std::pair<ONo, std::string>> flat;
    // objects() lists the objects in the order replace() got them.
    for (const ObjectInfo& o : snapshot.objects()) flat.emplace_back(o.ono, o.path);
    EXPECT_EQ(flat, (std::vector<std::pair<ONo, std::string>>{{100, "Dev"},
                                                               {4096, "Dev.Channels"},
                                                               {4097, "Dev.Channels.0"},
                                                               {4098, "Dev.Channels.0.Gain"},
                                                               {4099, "Dev.Channels.0.Mute"},
                                                               {4100, "Dev.Temperature"},
                                                               {1, "DeviceManager"}}));

    EXPECT_EQ(snapshot.objectByPath("Dev.Channels.0.Mute")->ono, 4099u);
    EXPECT_EQ(snapshot.objectByPath("Dev.Temperature")->owner, 100u);
    // Only full paths are found; a bare role is not.
    EXPECT_FALSE(snapshot.objectByPath("Mute"));
    EXPECT_FALSE(snapshot.objectByPath("Dev.Channels.1.Mute"));

    const auto gain = snapshot.object(4098);
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->owner, 4097u);
    EXPECT_EQ(gain->kind, ClassKind::Gain);
    EXPECT_EQ(gain->role, "Gain");
    EXPECT_EQ(snapshot.property(4098, {4, 1})->value, PropertyValue(-6.0f));
    // Only fetched properties are held; the gain's {2, 3} was never given.
    EXPECT_FALSE(snapshot.property(4098, {2, 3}));
    EXPECT_FALSE(snapshot.object(4200));

    EXPECT_EQ(snapshot.members(100), (std::vector<ONo>{4096, 4100}));
    EXPECT_EQ(snapshot.members(4097), (std::vector<ONo>{4098, 4099}));
    // A known object without members gives an empty list, while an unknown one, as below, gives
    // nothing at all.
    EXPECT_EQ(snapshot.members(4098), std::vector<ONo>{});
    EXPECT_FALSE(snapshot.members(4200));
}

// An empty role gives an empty path, which is never found by path. A child of a pathless owner
// gets its role alone, and when two objects reach the same path Dev.Level, the one listed first,
// 4097, gets the lookup while 4098 keeps the path and is found by number.
TEST(Ocp1TreeSnapshot, ObjectsWithoutARoleOrWithATakenPathAreFoundByNumberOnly)
{
    TreeSnapshot snapshot;
    snapshot.replace({
        object(100, ClassKind::Block, 0, "Dev", {4096, 4097, 4098}),
        object(4096, ClassKind::Block, 100, "", {4099}),  // its GetRole failed
        object(4099, ClassKind::Gain, 4096, "Gain"),
        object(4097, ClassKind::Gain, 100, "Level"),
        object(4098, ClassKind::Gain, 100, "Dev.Level"),  // the same path, written out
    });
    EXPECT_EQ(snapshot.object(4096)->path, "");
    // Below an object without a path, the role is all there is.
    EXPECT_EQ(snapshot.object(4099)->path, "Gain");
    EXPECT_EQ(snapshot.objectByPath("Gain")->ono, 4099u);
    EXPECT_FALSE(snapshot.objectByPath(""));
    EXPECT_FALSE(snapshot.objectByPath("Dev."));
    EXPECT_EQ(snapshot.objectByPath("Dev.Level")->ono, 4097u);
    EXPECT_EQ(snapshot.object(4098)->path, "Dev.Level");
    EXPECT_EQ(snapshot.objects().size(), 5u);
}

TEST(Ocp1TreeSnapshot, UpdatesFollowTheChangeTypeAndEveryChangeHasItsOwnVersion)
{
    struct Case {
        const char* name;
        ONo ono;
        PropertyID property;
        PropertyChangeType change;
        std::optional<PropertyValue> value;
        bool held;  // the snapshot takes it
        std::optional<PropertyValue> current, minimum, maximum;
        bool stale;
    };
    using T = PropertyChangeType;
    // Current, minimum and maximum changes each set their own field and clear stale; an item
    // change or a value that failed to read marks the property stale and keeps -6. A property the
    // class knows is taken, while an unknown property or object is refused without touching the
    // version.
    const Case cases[] = {
        {"current value", 4098, {4, 1}, T::CurrentChanged, -12.0f, true, -12.0f, {}, {}, false},
        {"minimum", 4098, {4, 1}, T::MinChanged, -60.0f, true, -6.0f, -60.0f, {}, false},
        {"maximum", 4098, {4, 1}, T::MaxChanged, 6.0f, true, -6.0f, {}, 6.0f, false},
        {"a list item", 4098, {4, 1}, T::ItemChanged, -1.0f, true, -6.0f, {}, {}, true},
        {"a value that did not read", 4098, {4, 1}, T::CurrentChanged, std::nullopt, true, -6.0f, {}, {}, true},
        // Known to the class but not fetched: the snapshot starts holding it.
        {"a property not fetched", 4098, {2, 3}, T::CurrentChanged, std::string("Main"), true, std::string("Main"),
         {}, {}, false},
        {"a property the class does not have", 4098, {9, 9}, T::CurrentChanged, 1.0f, false, {}, {}, {}, false},
        {"an object not in the tree", 4200, {4, 1}, T::CurrentChanged, 1.0f, false, {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeSnapshot snapshot;
        snapshot.replace(channelTree());
        const std::uint64_t before = snapshot.version();
        EXPECT_EQ(snapshot.property(4098, {4, 1})->version, before);

        // A held update raises the snapshot's version by exactly one and stamps the property with
        // it; a refused one returns nothing.
        const auto version = snapshot.update(c.ono, c.property, c.change, c.value);
        ASSERT_EQ(version.has_value(), c.held);
        if (!c.held) {
            EXPECT_EQ(snapshot.version(), before);
            continue;
        }
        EXPECT_EQ(*version, before + 1);
        EXPECT_EQ(snapshot.version(), *version);
        const auto state = snapshot.property(c.ono, c.property);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->value, c.current);
        EXPECT_EQ(state->minimum.optional(), c.minimum);
        EXPECT_EQ(state->maximum.optional(), c.maximum);
        EXPECT_EQ(state->stale, c.stale);
        EXPECT_EQ(state->version, *version);
        // The rest of the tree is untouched.
        EXPECT_EQ(snapshot.property(4099, {5, 1})->version, before);
    }
}

TEST(Ocp1TreeSnapshot, AWriteMarksItsPropertyStaleUnlessANotificationCameFirst)
{
    TreeSnapshot snapshot;
    snapshot.replace(channelTree());
    const std::uint64_t seen = snapshot.version();  // what a writer saw before its Set

    // markStale marks a property only if nothing changed it after the version the writer saw, and
    // reports whether it did.
    EXPECT_TRUE(snapshot.markStale(4098, {4, 1}, seen));
    EXPECT_TRUE(snapshot.property(4098, {4, 1})->stale);
    // The Set's notification brings the value and clears it.
    snapshot.update(4098, {4, 1}, PropertyChangeType::CurrentChanged, -3.0f);
    EXPECT_FALSE(snapshot.property(4098, {4, 1})->stale);

    // A notification newer than what the writer saw wins.
    const std::uint64_t seenBeforeMute = snapshot.version();
    snapshot.update(4099, {5, 1}, PropertyChangeType::CurrentChanged, true);
    // The mute's update stamped it with a version above seenBeforeMute, so the write's stale mark
    // is refused and the notified value true stays.
    EXPECT_FALSE(snapshot.markStale(4099, {5, 1}, seenBeforeMute));
    EXPECT_FALSE(snapshot.property(4099, {5, 1})->stale);
    EXPECT_EQ(snapshot.property(4099, {5, 1})->value, PropertyValue(true));

    EXPECT_FALSE(snapshot.markStale(4200, {4, 1}, snapshot.version()));
    // Unlike update and storeRead, markStale refuses a property that was never fetched, even one
    // the class has.
    EXPECT_FALSE(snapshot.markStale(4098, {2, 3}, snapshot.version()));
}

TEST(Ocp1TreeSnapshot, AValueAGetterReadIsKeptUnlessANotificationCameMeanwhile)
{
    TreeSnapshot snapshot;
    snapshot.replace(channelTree());
    ASSERT_TRUE(snapshot.markStale(4098, {4, 1}, snapshot.version()));
    // Taken after markStale, so the stale mark counts as no newer than the Get.
    std::uint64_t seen = snapshot.version();  // a Get sent after the write

    // The reply of a Get started after the write: fresh again, with the bounds it answered.
    const auto stored = snapshot.storeRead(4098, {4, 1}, -3.0f, -80.0f, 10.0f, seen);
    ASSERT_TRUE(stored);
    auto gain = snapshot.property(4098, {4, 1});
    EXPECT_EQ(gain->value, PropertyValue(-3.0f));
    EXPECT_EQ(gain->minimum.optional(), PropertyValue(-80.0f));
    EXPECT_EQ(gain->maximum.optional(), PropertyValue(10.0f));
    EXPECT_FALSE(gain->stale);
    EXPECT_EQ(gain->version, *stored);

    // A reply without bounds keeps the bounds known.
    ASSERT_TRUE(snapshot.storeRead(4098, {4, 1}, -4.0f, std::nullopt, std::nullopt, snapshot.version()));
    EXPECT_EQ(snapshot.property(4098, {4, 1})->maximum.optional(), PropertyValue(10.0f));

    // A notification between the Get and its reply is newer: the reply is dropped.
    seen = snapshot.version();
    snapshot.update(4098, {4, 1}, PropertyChangeType::CurrentChanged, -1.0f);
    // The update stamped the gain above seen, so the read reply is refused and -1 stays.
    EXPECT_FALSE(snapshot.storeRead(4098, {4, 1}, -4.0f, std::nullopt, std::nullopt, seen));
    EXPECT_EQ(snapshot.property(4098, {4, 1})->value, PropertyValue(-1.0f));

    // A property the fetch did not read, but the class has, is taken; unknown ones are not.
    EXPECT_TRUE(snapshot.storeRead(4098, {2, 3}, std::string("Kick"), std::nullopt, std::nullopt, 0));
    EXPECT_EQ(snapshot.property(4098, {2, 3})->value, PropertyValue(std::string("Kick")));
    EXPECT_FALSE(snapshot.storeRead(4098, {9, 9}, 1.0f, std::nullopt, std::nullopt, snapshot.version()));
    EXPECT_FALSE(snapshot.storeRead(4200, {4, 1}, 1.0f, std::nullopt, std::nullopt, snapshot.version()));
}

// Subscription flags are kept per object and cleared all at once. replace() swaps the whole tree
// and raises the version, so old numbers and paths are gone and only the new ones are found;
// clear() leaves the snapshot empty.
TEST(Ocp1TreeSnapshot, ReplaceSwapsTheWholeTreeAndSubscriptionsEndWithTheConnection)
{
    TreeSnapshot snapshot;
    snapshot.replace(channelTree());
    snapshot.setSubscribed(4098, true);
    snapshot.setSubscribed(4099, true);
    EXPECT_TRUE(snapshot.object(4098)->subscribed);
    snapshot.clearSubscriptions();
    EXPECT_FALSE(snapshot.object(4098)->subscribed);
    EXPECT_FALSE(snapshot.object(4099)->subscribed);

    const std::uint64_t before = snapshot.version();
    snapshot.replace({object(100, ClassKind::Block, 0, "Root", {4200}), object(4200, ClassKind::Gain, 100, "Level")});
    EXPECT_GT(snapshot.version(), before);
    EXPECT_FALSE(snapshot.object(4098));
    EXPECT_FALSE(snapshot.objectByPath("Dev.Channels.0.Gain"));
    EXPECT_EQ(snapshot.objectByPath("Root.Level")->ono, 4200u);
    EXPECT_EQ(snapshot.objects().size(), 2u);

    snapshot.clear();
    EXPECT_TRUE(snapshot.empty());
    EXPECT_FALSE(snapshot.objectByPath("Root.Level"));
    EXPECT_TRUE(snapshot.objects().empty());
}

TEST(Ocp1TreeSnapshot, ReadersNeverSeeHalfATreeWhileTheWriterSwapsAndUpdates)
{
    TreeSnapshot snapshot;
    // Every value used here is at least 1.0, so a reader finding a smaller gain would have seen
    // something other than a tree the writer built.
    snapshot.replace(channelTree(1.0f));
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::atomic<long> reads{0};
    const auto reader = [&] {
        while (!done) {
            // Each tree is whole: the channel's members are always both there, with their paths.
            const auto all = snapshot.objects();
            // Seven objects means a whole channelTree, never a mix of the old tree and the new.
            if (all.size() != 7) ++faults;
            const auto members = snapshot.members(4097);
            if (!members || members->size() != 2) ++faults;
            const auto mute = snapshot.objectByPath("Dev.Channels.0.Mute");
            if (!mute || mute->ono != 4099) ++faults;
            const auto gain = snapshot.property(4098, {4, 1});
            if (!gain || !gain->value || std::get<float>(*gain->value) < 1.0f) ++faults;
            ++reads;
        }
    };
    std::thread readers[] = {std::thread(reader), std::thread(reader)};
    while (reads < 2) std::this_thread::yield();  // both read while the writer works
    std::uint64_t lastVersion = snapshot.version();
    for (int i = 0; i < 2000; ++i) {
        if (i % 10 == 0) {
            // Every tenth step swaps the whole tree and the others update the gain, so readers
            // meet both kinds of change.
            snapshot.replace(channelTree(static_cast<float>(i + 1)));
        } else {
            snapshot.update(4098, {4, 1}, PropertyChangeType::CurrentChanged, static_cast<float>(i + 1));
        }
        const std::uint64_t version = snapshot.version();
        // Each step must give a strictly higher version, including after a replace.
        EXPECT_GT(version, lastVersion);
        lastVersion = version;
    }
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(faults, 0);
    EXPECT_GT(reads, 0);
    // The last step, i = 1999, is an update, since 1999 % 10 is not 0, and it writes 2000.
    EXPECT_EQ(snapshot.property(4098, {4, 1})->value, PropertyValue(2000.0f));
}
