// Collecting the object identifications of a whole device tree.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FakeDeviceInstance.h"
#include "FakeOcaObjects.h"
#include "RecursiveObjectNumberSerializer.h"
#include "SerializationTestSupport.h"

using namespace KorvoTest;
using namespace SerializationTest;

namespace {

// "ONo:class.id/version" for each identification, space separated.
std::string describe(const std::vector<OcaObjectIdentification>& identifications)
{
    // Builds the text for each identification. For ONo 4200 with class {1,1,1} and version 2, the
    // entry is "4200:1.1.1/2".
    std::ostringstream text;
    for (const auto& identification : identifications) {
        // tellp() is above zero only once something has been written, so entries are separated by
        // one space with none leading.
        if (text.tellp() > 0) text << ' ';
        text << identification.ONo << ':';
        for (std::size_t i = 0; i < identification.ClassIdentification.ClassID.size(); ++i)
            text << (i ? "." : "") << identification.ClassIdentification.ClassID[i];
        text << '/' << identification.ClassIdentification.ClassVersion;
    }
    return text.str();
}

// Class {9,9} version 9 appears in no expected string. This shows the collector reports each
// object's own class, not the class given by the listing that names it.
OcaObjectIdentification member(OcaONo ono) { return {ono, {9, 9}, 9}; }  // the class given by a listing is not used

// Device manager 1 lists itself and managers 3, 4, 5; root block 100 lists block 4096 twice,
// gain 4200 and block 4300; block 4096 shares 4200, adds switch 4201 and lists the root block
// again. 4999 exists but nothing lists it.
class ObjectCollectionTest : public ::testing::Test {
protected:
    // Runs before each test. Tests that expire objects in a loop call buildTree again to start
    // from a whole tree.
    void SetUp() override { buildTree(); }

    // Replaces every object of the tree by a fresh one.
    void buildTree()
    {
        auto deviceManager = instance.add<FakeDeviceManager>(1);
        // The list is out of object-number order and names the device manager itself. The expected
        // output is still ascending and shows 1 only once.
        deviceManager->managers = {OcaManagerDescriptor(5, "Power", {1, 3, 5}, 1),
                                   OcaManagerDescriptor(1, "Device", {1, 3, 1}, 1),
                                   OcaManagerDescriptor(3, "Firmware", {1, 3, 3}, 1),
                                   OcaManagerDescriptor(4, "Subscriptions", {1, 3, 4}, 1)};
        instance.add<FakeFirmwareManager>(3);
        instance.add<FakeSubscriptionManager>(4);
        instance.add<FakePowerManager>(5);
        // Kept so a test can append members to the root block. Block 4096 later lists 100 again,
        // so the collector must cope with a cycle and the duplicate 4096 in this list.
        root = instance.add<FakeBlock>(100, std::vector<OcaObjectIdentification>{member(4096), member(4200),
                                                                                 member(4096), member(4300)});
        instance.add<FakeBlock>(4096, std::vector<OcaObjectIdentification>{member(4200), member(4201), member(100)});
        instance.add<FakeGain>(4200);
        instance.add<FakeSwitch>(4201);
        instance.add<FakeBlock>(4300, std::vector<OcaObjectIdentification>{member(4301)});
        instance.add<FakeGain>(4301);
        // Nothing lists 4999, and it is missing from every expected output: collection follows
        // listings from the roots rather than taking all objects.
        instance.add<FakeGain>(4999);
    }

    FakeInstance instance;
    std::shared_ptr<FakeBlock> root;
};

}  // namespace

// The roots are device manager 1 and block 100. Objects reached twice (4096, 4200, 100 through the
// cycle) appear once, and the whole list is sorted by object number.
TEST_F(ObjectCollectionTest, EveryReachableObjectOnceInAscendingObjectNumberWithItsOwnClass)
{
    EXPECT_EQ(describe(Serialization::collectObjectIdentifications(instance)),
              "1:1.3.1/1 3:1.3.3/1 4:1.3.4/1 5:1.3.5/1 100:1.1.3/1 4096:1.1.3/1 4200:1.1.1/2 4201:1.1.1/2 "
              "4300:1.1.3/1 4301:1.1.1/2");
}

TEST_F(ObjectCollectionTest, MembersOfABlockWhoseMemberListFailsAreNotReached)
{
    // A failing GetMembers on 4300 does not stop the collection. 4300 itself is still listed, but
    // its member 4301 is not reached.
    scripted(*instance.GetOcaObject(member(4300)).lock()).fail("GetMembers");
    EXPECT_EQ(describe(Serialization::collectObjectIdentifications(instance)),
              "1:1.3.1/1 3:1.3.3/1 4:1.3.4/1 5:1.3.5/1 100:1.1.3/1 4096:1.1.3/1 4200:1.1.1/2 4201:1.1.1/2 "
              "4300:1.1.3/1");
}

TEST_F(ObjectCollectionTest, AnExpiredRootIsSkipped)
{
    // With the device manager expired, it and the managers only it lists (3, 4, 5) vanish, while
    // block 100's subtree is still collected.
    instance.expire(1);
    EXPECT_EQ(describe(Serialization::collectObjectIdentifications(instance)),
              "100:1.1.3/1 4096:1.1.3/1 4200:1.1.1/2 4201:1.1.1/2 4300:1.1.3/1 4301:1.1.1/2");
}

TEST_F(ObjectCollectionTest, AnExpiredMemberOrManagerIsCodeTwo)
{
    // Unlike an expired root, an expired member (4201) or an expired listed manager (5) makes the
    // whole collection throw code 2. buildTree runs each round because the previous round expired
    // an object.
    for (OcaONo expired : {4201u, 5u}) {
        SCOPED_TRACE(expired);
        buildTree();
        instance.expire(expired);
        EXPECT_EQ(thrownCode([&] { Serialization::collectObjectIdentifications(instance); }), 2);
    }
}

TEST_F(ObjectCollectionTest, MissingRootsAndMissingMembersAreNotFound)
{
    // A listed object number with no object behind it throws ObjectNotFoundException. A missing
    // device manager does too, even though an expired one is skipped.
    root->members.push_back(member(7777));
    EXPECT_THROW(Serialization::collectObjectIdentifications(instance), IOcaDevice::ObjectNotFoundException);

    FakeInstance withoutDeviceManager;
    withoutDeviceManager.add<FakeBlock>(100);
    EXPECT_THROW(Serialization::collectObjectIdentifications(withoutDeviceManager),
                 IOcaDevice::ObjectNotFoundException);
}
