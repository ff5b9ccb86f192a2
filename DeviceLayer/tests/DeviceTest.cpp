/*
 * Unit tests for Device and DeviceInstanceHandle covering creation, the classification rules (one
 * active instance, at most one incoming instance with the newest kept), how device state follows
 * its instances, how updates reclassify an incoming instance, JSON store and recall, and handle
 * locking and equality. The fixture builds a device from a fake factory whose first instance
 * starts online, sharing one recursive mutex. Table-driven tests call SetUp() again for each case,
 * which replaces the device and its active instance while the factory and lock stay the same.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Device.h"
#include "DeviceInstanceHandle.h"
#include "FakeDeviceInstance.h"
#include "KorvoIDGenerator.h"

using namespace KorvoTest;
using namespace DeviceLayer;
using Common::IDevice;
using Common::KorvoIDGenerator;

namespace {

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The instance made during creation starts online; active is then that same instance,
        // taken as the factory's most recent one.
        factory->setInitialState(InstanceState::Online);
        device = Device::create(factory, lock);
        active = factory->last();
    }

    // The state is set after creation, so the device sees it on its next query; the instance is
    // returned even when trimming has already removed it from the list.
    std::shared_ptr<FakeInstance> addIncoming(std::int64_t time, InstanceState state = InstanceState::Online)
    {
        // The entry keeps the instance alive even when trimming dropped it at once.
        auto instance = std::dynamic_pointer_cast<FakeInstance>(
            device->createInstance(InstanceClassification::Incoming, time).instance);
        instance->setState(state);
        return instance;
    }

    // Classifications in the order of the device's instance list.
    std::vector<InstanceClassification> classifications()
    {
        std::vector<InstanceClassification> result;
        for (const auto& entry : device->getInstances()) result.push_back(entry.classification);
        return result;
    }

    // Kept across repeated SetUp calls in a test; only device and active are replaced.
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>("KA-408");
    std::shared_ptr<std::recursive_mutex> lock = std::make_shared<std::recursive_mutex>();
    std::shared_ptr<Device> device;
    std::shared_ptr<FakeInstance> active;
};

// Fails when the call returns normally; an exception of another type is not caught here and fails
// the test through gtest.
template <typename Exception>
void expectThrowWithText(const std::function<void()>& call, const std::string& text)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), text.c_str());
    }
}

}  // namespace

TEST_F(DeviceTest, CreateMakesOneActiveInstanceAndNamesTheDeviceAfterItsDescriptor)
{
    // The device id is generated from the descriptor of the first fake instance, which the factory
    // names "serial-0".
    EXPECT_EQ(device->getDeviceId(), KorvoIDGenerator::generateDeviceId("serial-0"));
    EXPECT_EQ(device->getTypeId(), "KA-408");
    EXPECT_EQ(device->getLock(), lock);
    auto entries = device->getInstances();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].classification, InstanceClassification::Active);
    EXPECT_EQ(entries[0].instance, active);
    EXPECT_EQ(entries[0].lock, lock);
    // Creation time must lie within 5 units of Device::now().
    EXPECT_NEAR(entries[0].creationTime, Device::now(), 5);

    expectThrowWithText<IDevice::DeviceException>([] { Device::create(nullptr, nullptr); },
                                                  "Cannot create device, invalid factory.");
}

TEST_F(DeviceTest, CreateInstanceRefusesUnclassifiedAndExpiredFactories)
{
    // Unclassified instances cannot be created at all; the message reports the count limit.
    expectThrowWithText<IDevice::DeviceException>(
        [&] { device->createInstance(InstanceClassification::Unclassified, 1); },
        "Cannot create unclassified instance, maximum count exceeded.");
    // Drops the test's only reference to the factory; the test expects the device to report it as
    // invalid afterwards.
    factory.reset();
    expectThrowWithText<IDevice::DeviceException>(
        [&] { device->createInstance(InstanceClassification::Incoming, 1); }, "Cannot create instance, invalid factory.");
    // Neither failed call added an entry.
    EXPECT_EQ(device->getInstances().size(), 1u);
}

TEST_F(DeviceTest, OnlyTheNewestIncomingInstanceIsKept)
{
    struct Case {
        const char* name;
        std::int64_t first;
        std::int64_t second;
        bool secondSurvives;
    };
    // Traced: times 100 then 200 keep the second; equal times keep the one appended later; 200
    // then 100 keep the first and drop the second at once.
    for (const Case& c : {Case{"later announcement", 100, 200, true}, Case{"equal times: later appended wins", 100, 100, true},
                          Case{"older creation time loses", 200, 100, false}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto first = addIncoming(c.first);
        auto second = addIncoming(c.second);
        auto incoming = device->getInstancesByClassification(InstanceClassification::Incoming);
        ASSERT_EQ(incoming.size(), 1u);
        EXPECT_EQ(incoming[0].instance, c.secondSurvives ? second : first);
        // Trimming incoming instances never touches the active one.
        EXPECT_EQ(device->getActiveInstance().instance, active);
    }
}

TEST_F(DeviceTest, ActivatingAnIncomingInstanceRemovesTheFormerActiveOne)
{
    auto incoming = addIncoming(100);
    // The id is taken before activation, so the check below shows that activation keeps the
    // entry's id.
    const auto incomingId = device->getInstance(incoming).instanceId;
    // The former active instance is removed, not demoted, leaving a single Active entry.
    device->setActiveInstance(incoming);
    EXPECT_EQ(classifications(), std::vector{InstanceClassification::Active});
    EXPECT_EQ(device->getActiveInstance().instanceId, incomingId);
    EXPECT_FALSE(device->hasInstance(active));

    // Creating an active instance replaces the current one the same way.
    auto entry = device->createInstance(InstanceClassification::Active, 300);
    EXPECT_EQ(entry.classification, InstanceClassification::Active);
    EXPECT_EQ(classifications(), std::vector{InstanceClassification::Active});
    EXPECT_EQ(device->getActiveInstance().instance, factory->last());

    // Activating the active instance changes nothing.
    device->setActiveInstanceById(entry.instanceId);
    // The entry keeps its id after a repeated activation.
    EXPECT_EQ(device->getActiveInstance().instanceId, entry.instanceId);
}

TEST_F(DeviceTest, ActiveInstanceCanNeitherBeRemovedNorDemoted)
{
    const auto activeId = device->getActiveInstance().instanceId;
    // Removal by pointer and by id are both refused for the active instance.
    expectThrowWithText<IDevice::DeviceException>([&] { device->removeInstance(active); }, "Cannot remove active instance.");
    expectThrowWithText<IDevice::DeviceException>([&] { device->removeInstanceById(activeId); },
                                                  "Cannot remove active instance.");
    expectThrowWithText<IDevice::DeviceException>(
        [&] { device->reclassifyInstance(active, InstanceClassification::Incoming); },
        "Invalid re-classification of currently active instance.");
    device->reclassifyInstance(active, InstanceClassification::Active);  // unchanged: allowed
    EXPECT_EQ(classifications(), std::vector{InstanceClassification::Active});
}

TEST_F(DeviceTest, ReclassificationAndRemovalOfInactiveInstances)
{
    auto incoming = addIncoming(100);
    // Reclassification may make an instance Unclassified even though createInstance refuses that
    // classification.
    device->reclassifyInstance(incoming, InstanceClassification::Unclassified);
    EXPECT_EQ(classifications(), (std::vector{InstanceClassification::Active, InstanceClassification::Unclassified}));
    // Promotion goes through activation, which removes the former active instance.
    device->reclassifyInstanceById(device->getInstance(incoming).instanceId, InstanceClassification::Active);
    EXPECT_EQ(device->getActiveInstance().instance, incoming);
    EXPECT_EQ(device->getInstances().size(), 1u);

    auto other = addIncoming(200);
    // An id the device does not hold is ignored without an exception.
    device->removeInstanceById(KorvoIDGenerator::generateRandomId());  // unknown: no-op
    EXPECT_EQ(device->getInstances().size(), 2u);
    // Removes every entry except the active one.
    device->removeInactiveInstances();
    EXPECT_EQ(classifications(), std::vector{InstanceClassification::Active});
    EXPECT_FALSE(device->hasInstance(other));
    device->removeInstance(other);  // not in the list: ignored
}

TEST_F(DeviceTest, LookupsOfUnknownInstancesThrowInstanceNotFound)
{
    // A fake instance that was never added to the device.
    auto stranger = std::make_shared<FakeInstance>("x", InstanceState::Online);
    const auto unknownId = KorvoIDGenerator::generateRandomId();
    // Lookups by shared pointer, id or raw pointer, activation, reclassification and update all
    // throw the same exception; getIncomingInstance throws it when no incoming instance exists.
    const std::vector<std::function<void()>> calls = {
        [&] { device->getInstance(stranger); },
        [&] { device->getInstanceById(unknownId); },
        [&] { device->getInstanceOf(stranger.get()); },
        [&] { device->getIncomingInstance(); },
        [&] { device->setActiveInstance(stranger); },
        [&] { device->setActiveInstanceById(unknownId); },
        [&] { device->reclassifyInstance(stranger, InstanceClassification::Incoming); },
        [&] { device->reclassifyInstanceById(unknownId, InstanceClassification::Incoming); },
        [&] { device->updateInstance(stranger, false); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        expectThrowWithText<IDevice::DeviceInstanceNotFoundException>(calls[i], "Device instance not found.");
    }
    // Updating an unknown instance throws before the instance is updated.
    EXPECT_EQ(stranger->updates, 0);
}

TEST_F(DeviceTest, StateFollowsTheIncomingInstanceFirstThenTheActiveOne)
{
    constexpr auto none = static_cast<InstanceState>(255);  // no incoming instance
    struct Case {
        InstanceState active;
        InstanceState incoming;
        DeviceState expected;
    };
    // With no incoming instance the state mirrors the active one, Online giving InSync; an online
    // incoming instance gives OutOfSync and an incompatible one gives Incompatible; any other
    // incoming state, such as NotReady against an active Virtual, leaves the result to the active
    // instance.
    const Case cases[] = {
        {InstanceState::NotReady, none, DeviceState::NotReady},
        {InstanceState::Online, none, DeviceState::InSync},
        {InstanceState::Offline, none, DeviceState::Offline},
        {InstanceState::Virtual, none, DeviceState::Virtual},
        {InstanceState::Incompatible, none, DeviceState::Incompatible},
        // An online incoming instance means out of sync, whatever the active one says.
        {InstanceState::Online, InstanceState::Online, DeviceState::OutOfSync},
        {InstanceState::Offline, InstanceState::Online, DeviceState::OutOfSync},
        {InstanceState::Incompatible, InstanceState::Online, DeviceState::OutOfSync},
        {InstanceState::Online, InstanceState::Incompatible, DeviceState::Incompatible},
        {InstanceState::Virtual, InstanceState::NotReady, DeviceState::Virtual},
        {InstanceState::Offline, InstanceState::Offline, DeviceState::Offline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "active " << int(c.active) << ", incoming " << int(c.incoming));
        SetUp();
        active->setState(c.active);
        if (c.incoming != none) addIncoming(100, c.incoming);
        EXPECT_EQ(device->getState(), c.expected);
    }

    SetUp();
    // A state the device does not handle makes getState throw a runtime_error.
    active->setState(static_cast<InstanceState>(7));
    expectThrowWithText<std::runtime_error>([&] { device->getState(); },
                                            "Not implemented! InstanceState @Device::GetState()");
}

TEST_F(DeviceTest, UpdateAppliesTheIncomingInstanceRules)
{
    // Activated means the incoming instance replaced the active one, Removed that it left the
    // list, and Kept that it stayed incoming.
    enum class Outcome { Activated, Removed, Kept };
    struct Case {
        const char* name;
        InstanceState from;
        InstanceState to;
        bool unmanaged;
        bool activeMatches;
        Outcome expected;
    };
    // The rules by case: going online activates when unmanaged or when the active instance
    // matches, and otherwise stays incoming; going offline always removes; going incompatible
    // removes only when unmanaged; a state that does not change, or going virtual, keeps the
    // instance incoming.
    const Case cases[] = {
        {"online, unmanaged: activated", InstanceState::NotReady, InstanceState::Online, true, false, Outcome::Activated},
        {"online, managed, matching: activated", InstanceState::NotReady, InstanceState::Online, false, true,
         Outcome::Activated},
        {"online, managed, not matching: out of sync", InstanceState::NotReady, InstanceState::Online, false, false,
         Outcome::Kept},
        {"offline: removed", InstanceState::NotReady, InstanceState::Offline, false, false, Outcome::Removed},
        {"offline, unmanaged: removed", InstanceState::Online, InstanceState::Offline, true, true, Outcome::Removed},
        {"incompatible, unmanaged: removed", InstanceState::NotReady, InstanceState::Incompatible, true, false,
         Outcome::Removed},
        {"incompatible, managed: kept", InstanceState::NotReady, InstanceState::Incompatible, false, false,
         Outcome::Kept},
        {"no state change: nothing", InstanceState::Online, InstanceState::Online, true, true, Outcome::Kept},
        {"virtual: kept", InstanceState::NotReady, InstanceState::Virtual, true, true, Outcome::Kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Controls whether the active instance reports a match with the incoming one.
        active->matchesOthers = c.activeMatches;
        auto incoming = addIncoming(100, c.from);
        // Scripts the instance so its update moves it from the case's from state to its to state.
        incoming->script({c.to});
        device->updateInstance(incoming, c.unmanaged);
        // The device updates the instance exactly once per call.
        EXPECT_EQ(incoming->updates, 1);
        switch (c.expected) {
        case Outcome::Activated:
            EXPECT_EQ(device->getActiveInstance().instance, incoming);
            EXPECT_EQ(device->getInstances().size(), 1u);
            break;
        case Outcome::Removed:
            EXPECT_FALSE(device->hasInstance(incoming));
            EXPECT_EQ(device->getActiveInstance().instance, active);
            break;
        case Outcome::Kept:
            EXPECT_EQ(device->getInstance(incoming).classification, InstanceClassification::Incoming);
            EXPECT_EQ(device->getActiveInstance().instance, active);
            break;
        }
    }

    // The active instance's own changes never reclassify anything.
    SetUp();
    active->script({InstanceState::Offline});
    device->updateInstance(active, true);
    EXPECT_EQ(device->getActiveInstance().instance, active);
    // The device state follows the now offline active instance.
    EXPECT_EQ(device->getState(), DeviceState::Offline);
}

TEST_F(DeviceTest, StoreAndRecallRoundTrip)
{
    // Non-ASCII bytes in the settings check that the stored text keeps them unescaped.
    active->setSettings("active settings \xc3\xa9");
    auto incoming = addIncoming(1234);
    // The explicit length of 12 keeps the bytes after the leading NUL, which a plain C string
    // would cut off.
    incoming->setSettings(std::string("\0\1\2 incoming", 12));
    const auto stored = device->store();

    const auto document = nlohmann::json::parse(stored.begin(), stored.end());
    EXPECT_EQ(document.at("DeviceID"), KorvoIDGenerator::toString(device->getDeviceId()));
    EXPECT_EQ(document.at("TypeID"), "KA-408");
    ASSERT_EQ(document.at("Instances").size(), 2u);
    // The second entry is the incoming one, stored with classification number 1 and its creation
    // time of 1234.
    EXPECT_EQ(document["Instances"][1]["Classification"], 1);
    EXPECT_EQ(document["Instances"][1]["Descriptor"]["CreationDateTime"], 1234);
    EXPECT_EQ(document["Instances"][1]["Instance"], "AAECIGluY29taW5n");  // Base64 of the instance's bytes
    EXPECT_EQ(std::string(stored.begin(), stored.end()), document.dump());  // compact, UTF-8 unescaped

    // A second device from the same factory with its own lock; recall replaces its id and its
    // instances.
    auto other = Device::create(factory, std::make_shared<std::recursive_mutex>());
    other->recall(stored);
    EXPECT_EQ(other->getDeviceId(), device->getDeviceId());
    EXPECT_EQ(other->getTypeId(), "KA-408");
    const auto original = device->getInstances();
    const auto recalled = other->getInstances();
    ASSERT_EQ(recalled.size(), original.size());
    for (std::size_t i = 0; i < recalled.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recalled[i].instanceId, original[i].instanceId);
        EXPECT_EQ(recalled[i].classification, original[i].classification);
        EXPECT_EQ(recalled[i].creationTime, original[i].creationTime);
        // Recalled entries take the recalling device's lock, not the lock of the device that
        // stored them.
        EXPECT_EQ(recalled[i].lock, other->getLock());
        EXPECT_EQ(std::dynamic_pointer_cast<FakeInstance>(recalled[i].instance)->getSettings(),
                  std::dynamic_pointer_cast<FakeInstance>(original[i].instance)->getSettings());
    }
}

TEST_F(DeviceTest, RecallErrorsLeaveTheDeviceAsItWas)
{
    auto document = nlohmann::json::parse(device->store());
    // Each attempt changes a fresh copy of the stored document, so earlier changes do not
    // accumulate.
    auto recallWith = [&](const std::function<void(nlohmann::json&)>& change) {
        auto copy = document;
        change(copy);
        device->recall(bytes(copy.dump()));
    };
    const auto before = device->getInstances();

    // A different or missing TypeID is rejected with the same message.
    expectThrowWithText<IDevice::DeviceException>([&] { recallWith([](auto& d) { d["TypeID"] = "KA-104"; }); },
                                                  "Device does not match recall data.");
    expectThrowWithText<IDevice::DeviceException>([&] { recallWith([](auto& d) { d.erase("TypeID"); }); },
                                                  "Device does not match recall data.");
    // A non-numeric classification surfaces nlohmann's type_error unchanged, for strings and
    // booleans alike.
    expectThrowWithText<nlohmann::json::type_error>(
        [&] { recallWith([](auto& d) { d["Instances"][0]["Classification"] = "0"; }); },
        "[json.exception.type_error.302] type must be number, but is string");
    expectThrowWithText<nlohmann::json::type_error>(
        [&] { recallWith([](auto& d) { d["Instances"][0]["Classification"] = true; }); },
        "[json.exception.type_error.302] type must be number, but is boolean");
    // Malformed JSON surfaces the parser's parse_error.
    EXPECT_THROW(device->recall(bytes("{not json")), nlohmann::json::parse_error);
    // A later element failing must not leave a half-recalled device behind.
    EXPECT_THROW(recallWith([](auto& d) {
                     // The first element is duplicated and only the copy gets bad Base64, so
                     // recall fails after one element succeeded.
                     d["Instances"].push_back(d["Instances"][0]);
                     d["Instances"][1]["Instance"] = "not base64!";
                 }),
                 std::invalid_argument);

    // After all failed recalls the device keeps its original entry: the same id and the same
    // instance object.
    const auto after = device->getInstances();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].instanceId, before[0].instanceId);
    EXPECT_EQ(after[0].instance, before[0].instance);

    // With the factory expired, even the unchanged document is rejected with the mismatch message.
    factory.reset();
    expectThrowWithText<IDevice::DeviceException>([&] { device->recall(bytes(document.dump())); },
                                                  "Device does not match recall data.");
}

TEST_F(DeviceTest, RecalledListIsTakenAsStored)
{
    // No classification rule applies, even to a list without an active entry.
    auto document = nlohmann::json::parse(device->store());
    // A floating-point value passes as a number, so the only entry becomes Incoming and the device
    // has no active instance.
    document["Instances"][0]["Classification"] = 1.0;
    device->recall(bytes(document.dump()));
    EXPECT_EQ(classifications(), std::vector{InstanceClassification::Incoming});
    // Without an active entry, getActiveInstance throws a runtime_error.
    expectThrowWithText<std::runtime_error>([&] { device->getActiveInstance(); },
                                            "FATAL, device impl. error, no active instance.");
}

TEST_F(DeviceTest, HandleLocksTheDeviceAndFailsOnceItsInstanceIsRemoved)
{
    auto incoming = addIncoming(100);
    // A handle built from the device id, the shared device lock and the incoming instance.
    auto handle = std::make_shared<DeviceInstanceHandle>(device->getDeviceId(), lock, incoming);
    {
        auto locked = handle->lock();
        EXPECT_EQ(locked->getInstance(), incoming);
        // The recursive mutex would let the owning thread lock it again, so only another thread
        // can show that the lock is held.
        std::thread other([&] { EXPECT_FALSE(lock->try_lock()); });
        other.join();
    }
    // Once the locked object is gone, another thread can take the lock.
    std::thread other([&] {
        ASSERT_TRUE(lock->try_lock());
        lock->unlock();
    });
    other.join();

    auto same = std::make_shared<DeviceInstanceHandle>(*handle);
    auto ofActive = std::make_shared<DeviceInstanceHandle>(device->getDeviceId(), lock, active);
    auto otherDevice = std::make_shared<DeviceInstanceHandle>(KorvoIDGenerator::generateRandomId(), lock, incoming);
    // A copied handle equals the original; a handle to another instance or with another device id
    // does not.
    EXPECT_TRUE(handle->equals(same));
    EXPECT_FALSE(handle->equals(ofActive));
    EXPECT_FALSE(handle->equals(otherDevice));

    // Once the device has removed the instance and the test has dropped its last reference,
    // locking the handle throws.
    device->removeInstance(incoming);
    incoming.reset();
    EXPECT_THROW(handle->lock(), Common::IDeviceInstanceHandle::NoDeviceInstanceException);
    EXPECT_FALSE(handle->equals(same));  // a vanished instance equals nothing
}
