/*
 * Tests role lookups over a fake device whose tree the fixture builds: FindOcaObject resolving an
 * object number, FindByRole's depth-first search, and the role cache's contents. The cases cover
 * expired and removed objects, duplicated roles, a failing GetMembers, a root that is missing or
 * not a block, and a block listing its ancestor. The fixture's helpers add blocks and objects with
 * roles, fetch a block so a test can rewire its members, and turn a weak reference into an object
 * number.
 */
#include <gtest/gtest.h>

#include <functional>

#include "DeviceUtils.h"
#include "FakeOcaDevice.h"
#include "FakeOcaObjects.h"
#include "RoleToOcaObjectIDLookupCache.h"

using namespace KorvoTest;
using Common::DeviceUtils::FindByRole;
using Common::DeviceUtils::FindOcaObject;
using Common::DeviceUtils::RoleToOcaObjectIDLookupCache;

namespace {

// Root 100 → [4096 "Dev.Channels.1" block → [4097 "Dev.Channels.1.Gain", 4098 "Dev.Channels.1.Mute"],
//             4099 "Dev.Selected",
//             4100 "Dev.Channels.2" block → [4101 "Dev.Channels.2.Gain"]]
class RoleLookupTest : public ::testing::Test {
protected:
    // Builds the tree drawn above; tests later overwrite a block's member list through blockAt or
    // root to change the walk order.
    void SetUp() override
    {
        root = block(RootBlockONo, "Root", {4096, 4099, 4100});
        block(4096, "Dev.Channels.1", {4097, 4098});
        object(4097, "Dev.Channels.1.Gain");
        object(4098, "Dev.Channels.1.Mute");
        object(4099, "Dev.Selected");
        block(4100, "Dev.Channels.2", {4101});
        object(4101, "Dev.Channels.2.Gain");
    }

    // Adds a FakeBlock with the given member numbers and role, and returns it so a test can change
    // its members.
    std::shared_ptr<FakeBlock> block(OcaONo ono, const std::string& role, std::initializer_list<OcaONo> members)
    {
        auto added = device.add<FakeBlock>(ono, plainMembers(members));
        added->role = role;
        return added;
    }
    void object(OcaONo ono, const std::string& role) { device.add<FakeObject>(ono)->role = role; }
    std::shared_ptr<FakeBlock> blockAt(OcaONo ono)
    {
        // Looks the block up by number alone through the device; the result is null when the
        // object is not a FakeBlock.
        return std::dynamic_pointer_cast<FakeBlock>(FindOcaObject(device, {ono, {}, 0}));
    }

    static OcaONo onoOf(const std::weak_ptr<IOcaRoot>& object)
    {
        auto locked = object.lock();
        // Yields 0 for an expired or empty reference; no object in the tree uses 0, so a miss
        // cannot look like a hit.
        return locked ? locked->GetObjectNumber() : 0;
    }

    FakeOcaDevice device;
    std::shared_ptr<FakeBlock> root;
};

}  // namespace

TEST_F(RoleLookupTest, FindOcaObjectLocksByObjectNumberAloneAndReportsExpiredObjectsAsEmpty)
{
    // Only the ONo counts: the native API asks with an empty class ID.
    auto found = FindOcaObject(device, OcaObjectIdentification(4099, {}, 0));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetObjectNumber(), 4099u);
    // The object carries its own class ID and version, {1, 1, 1} and 2, although the lookup passed
    // an empty class ID.
    EXPECT_EQ(found->GetClassID(), (OcaClassID{1, 1, 1}));
    EXPECT_EQ(found->GetClassVersion(), 2);

    // FindOcaObject only locks a weak reference, so this shared reference would otherwise keep
    // 4099 alive past expire.
    found.reset();
    device.expire(4099);
    EXPECT_EQ(FindOcaObject(device, OcaObjectIdentification(4099, {}, 0)), nullptr);
    // An object number the device never had throws, rather than coming back null like an expired
    // one.
    EXPECT_THROW(FindOcaObject(device, OcaObjectIdentification(77, {}, 0)), IOcaDevice::ObjectNotFoundException);
}

TEST_F(RoleLookupTest, FindByRoleSearchesDepthFirstAndReturnsTheMembersIdentification)
{
    struct Case {
        const char* role;
        OcaONo expected;
    };
    // An expected 0 means no match, where FindByRole returns a default identification; the
    // lowercase role shows that matching is case-sensitive.
    for (const Case& c : {Case{"Dev.Channels.1", 4096}, Case{"Dev.Channels.1.Mute", 4098}, Case{"Dev.Selected", 4099},
                          Case{"Dev.Channels.2.Gain", 4101}, Case{"Dev.Channels.3", 0}, Case{"dev.selected", 0},
                          Case{"Root", 0} /* the block searched is not its own member */}) {
        SCOPED_TRACE(c.role);
        auto found = FindByRole(device, *root, c.role);
        EXPECT_EQ(found.ONo, c.expected);
        if (c.expected == 0) {
            EXPECT_TRUE(found.ClassIdentification.ClassID.empty());
        } else {
            // The identification is the one the block listed.
            EXPECT_EQ(found.ClassIdentification.ClassID, (OcaClassID{1, 1, 1}));
        }
    }
}

TEST_F(RoleLookupTest, FindByRolePrefersTheFirstMatchInPreOrder)
{
    // A second "Dev.Selected" deep inside channel 1 is met before the top-level one.
    object(5000, "Dev.Selected");
    // The visit order becomes 4096, 4097, 5000, so the walk stops at 5000 before it returns to the
    // root's second member, 4099.
    blockAt(4096)->members = plainMembers({4097, 5000, 4098});
    EXPECT_EQ(FindByRole(device, *root, "Dev.Selected").ONo, 5000u);
}

TEST_F(RoleLookupTest, ExpiredAndVanishedMembersAreSkippedAndTheRestIsStillVisited)
{
    device.expire(4096);  // a whole channel block
    device.remove(4099);  // listed by the root, unknown to the device
    // Skipping 4096 and 4099 does not end the walk: the root's third member, 4100, is still
    // entered.
    EXPECT_EQ(FindByRole(device, *root, "Dev.Channels.1").ONo, 0u);
    EXPECT_EQ(FindByRole(device, *root, "Dev.Channels.2.Gain").ONo, 4101u);

    // The cache walks the same tree, so the skipped objects and channel 1's members are absent,
    // and Find returns an empty weak reference.
    auto cache = RoleToOcaObjectIDLookupCache::Create(device);
    EXPECT_TRUE(cache->Find("Dev.Channels.1").expired());
    EXPECT_TRUE(cache->Find("Dev.Selected").expired());
    // Channel 1's members are only reachable through the expired block.
    EXPECT_TRUE(cache->Find("Dev.Channels.1.Gain").expired());
    EXPECT_EQ(onoOf(cache->Find("Dev.Channels.2.Gain")), 4101u);
}

TEST_F(RoleLookupTest, CacheHoldsEveryReachableObjectUnderItsRole)
{
    auto cache = RoleToOcaObjectIDLookupCache::Create(device);
    EXPECT_EQ(cache->size(), 6u);  // every member below the root, not the root itself
    EXPECT_EQ(onoOf(cache->Find("Dev.Channels.1")), 4096u);
    EXPECT_EQ(onoOf(cache->Find("Dev.Channels.1.Gain")), 4097u);
    EXPECT_EQ(onoOf(cache->Find("Dev.Channels.1.Mute")), 4098u);
    EXPECT_EQ(onoOf(cache->Find("Dev.Selected")), 4099u);
    EXPECT_EQ(onoOf(cache->Find("Dev.Channels.2")), 4100u);
    EXPECT_EQ(onoOf(cache->Find("Dev.Channels.2.Gain")), 4101u);
    EXPECT_TRUE(cache->Find("Root").expired());
    EXPECT_TRUE(cache->Find("Dev.Channels").expired());  // exact match only, no prefixes
    EXPECT_TRUE(cache->Find("dev.selected").expired());

    // The cache does not keep objects alive: they go with their instance.
    device.expire(4097);
    // The map entry remains; only the weak reference in it no longer locks.
    EXPECT_TRUE(cache->Find("Dev.Channels.1.Gain").expired());
}

TEST_F(RoleLookupTest, CacheKeepsTheFirstObjectMetUnderARole)
{
    // Depth-first: channel 1's nested duplicate comes before the later top-level object.
    object(5000, "Dev.Selected");
    object(5001, "Dev.Channels.2.Gain");
    blockAt(4096)->members = plainMembers({4097, 5000, 4098});
    // 5001 comes after block 4100 in the root's list, so 4101 inside that block is met first and
    // keeps the role.
    root->members = plainMembers({4096, 4099, 4100, 5001});

    auto cache = RoleToOcaObjectIDLookupCache::Create(device);
    // emplace does not replace an existing key, so the later 4099 under the same role is dropped.
    EXPECT_EQ(onoOf(cache->Find("Dev.Selected")), 5000u);
    EXPECT_EQ(onoOf(cache->Find("Dev.Channels.2.Gain")), 4101u);
}

TEST_F(RoleLookupTest, CacheIsEmptyWithoutAUsableRootBlock)
{
    struct Case {
        const char* name;
        std::function<void(FakeOcaDevice&)> breakRoot;
    };
    const Case cases[] = {
        {"root block unknown to the device", [](FakeOcaDevice& d) { d.remove(RootBlockONo); }},
        {"root block expired", [](FakeOcaDevice& d) { d.expire(RootBlockONo); }},
        {"object 100 is not a block",
         [](FakeOcaDevice& d) {
             d.remove(RootBlockONo);
             // A plain object under the root's number passes the lookup but fails the cast to a
             // block in Create.
             d.add<FakeObject>(RootBlockONo)->role = "Root";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the tree. root is then released so the fixture holds no reference to
        // the root block, which the expired case relies on.
        SetUp();
        root.reset();
        c.breakRoot(device);
        auto cache = RoleToOcaObjectIDLookupCache::Create(device);
        // Create still returns a cache, only an empty one.
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->size(), 0u);
        EXPECT_TRUE(cache->Find("Dev.Selected").expired());
    }
}

TEST_F(RoleLookupTest, FailedGetMembersCountsAsAnEmptyBlock)
{
    auto failing = blockAt(4096);
    failing->fail("GetMembers");
    failing->garbageOnFailure = true;
    auto cache = RoleToOcaObjectIDLookupCache::Create(device);
    // The failing block is still cached from the root's member list; only its contents are
    // missing, and the walk goes on to channel 2.
    EXPECT_EQ(onoOf(cache->Find("Dev.Channels.1")), 4096u);
    EXPECT_TRUE(cache->Find("Dev.Channels.1.Gain").expired());
    EXPECT_EQ(onoOf(cache->Find("Dev.Channels.2.Gain")), 4101u);
    EXPECT_EQ(FindByRole(device, *root, "Dev.Channels.1.Gain").ONo, 0u);
}

TEST_F(RoleLookupTest, ABlockListingItsAncestorDoesNotLoopForever)
{
    blockAt(4100)->members = plainMembers({4101, RootBlockONo, 4096});
    auto cache = RoleToOcaObjectIDLookupCache::Create(device);
    // 4100 now lists the root, so the walk visits and caches it as a member, but does not enter
    // it, since 100 is already in the entered set. 4096, listed again, is not re-entered either.
    EXPECT_EQ(onoOf(cache->Find("Root")), RootBlockONo);  // met as a member of 4100
    EXPECT_EQ(onoOf(cache->Find("Dev.Channels.1.Mute")), 4098u);
    // A role found nowhere makes FindByRole walk the whole cyclic tree, so returning at all shows
    // that the walk ends.
    EXPECT_EQ(FindByRole(device, *root, "nowhere").ONo, 0u);
}
