/*
 * Tests the device repository and the factory registry through their public operations only. The
 * fixture makes every device from one fake factory and derives its identifier from a descriptor
 * string. Two devices built from the same descriptor are distinct objects that share one key. The
 * repository cases cover replacement on a duplicate key, how each lookup reacts to an absent key,
 * listing order, and early stop and mutation inside forEachDevice. They also check that a device's
 * key is fixed when it is added. The registry case checks replacement by type identifier,
 * case-sensitive lookup and the identifier carried by the not-found exception.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Device.h"
#include "DeviceInstanceFactoryRegistry.h"
#include "FakeDeviceInstance.h"
#include "DeviceRepository.h"
#include "KorvoIDGenerator.h"

using namespace KorvoTest;
using namespace DeviceLayer;
using Common::KorvoIDGenerator;

namespace {

class RepositoryTest : public ::testing::Test {
protected:
    // Equal descriptors give equal identifiers, so calling this twice with "A" yields two
    // different objects under one key.
    std::shared_ptr<Device> makeDevice(const std::string& descriptor)
    {
        auto device = Device::create(factory, nullptr);
        device->setDeviceId(KorvoIDGenerator::generateDeviceId(descriptor));
        return device;
    }

    // Each test gets a fresh fixture, so the repository starts empty every time.
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>("KA-408");
    DeviceRepository repository;
};

}  // namespace

TEST_F(RepositoryTest, AddingADeviceWithAKnownIdentifierReplacesItAndKeepsItsMutex)
{
    auto first = makeDevice("A");
    auto second = makeDevice("A");
    repository.addDevice(first);
    // The mutex pointer is taken before the replacement so that the last check can compare
    // identities.
    auto mutex = repository.getDeviceMutex(first->getDeviceId());
    ASSERT_NE(mutex, nullptr);
    repository.addDevice(second);

    // A single identifier remains, so the second add replaced the first entry instead of adding
    // one.
    EXPECT_EQ(repository.getDeviceIds(), std::vector{first->getDeviceId()});
    EXPECT_EQ(repository.getDevice(first->getDeviceId()), second);
    // Replacing the device keeps the existing mutex object rather than creating a new one.
    EXPECT_EQ(repository.getDeviceMutex(first->getDeviceId()), mutex);
}

TEST_F(RepositoryTest, AbsentDevicesAreReportedAsTheOperationPrescribes)
{
    const auto unknown = KorvoIDGenerator::generateDeviceId("nobody");
    // Each absent-key operation has its own reaction: getDevice throws, findDevice returns an
    // expired weak pointer, getDeviceMutex returns null and removeDevice does nothing.
    EXPECT_THROW(repository.getDevice(unknown), IDeviceRepository::DeviceNotFoundException);
    EXPECT_TRUE(repository.findDevice(unknown).expired());
    EXPECT_EQ(repository.getDeviceMutex(unknown), nullptr);
    repository.removeDevice(unknown);  // silent
    // A null device is rejected with the same not-found exception, and the check below shows it
    // left no entry behind.
    EXPECT_THROW(repository.addDevice(nullptr), IDeviceRepository::DeviceNotFoundException);
    EXPECT_TRUE(repository.getDeviceIds().empty());
}

TEST_F(RepositoryTest, DevicesAreListedInBytewiseIdentifierOrder)
{
    std::vector<Common::Identifier> ids;
    for (const char* name : {"A", "B", "C", "D", "E"}) {
        auto device = makeDevice(name);
        ids.push_back(device->getDeviceId());
        repository.addDevice(device);
    }
    // The expected listing is the identifiers sorted with operator<, whatever the order of
    // addition.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(repository.getDeviceIds(), ids);

    std::vector<Common::Identifier> visited;
    repository.forEachDevice([&](const std::shared_ptr<Common::IDevice>& device) {
        visited.push_back(device->getDeviceId());
        // The callback returns true after the first and second devices and false at the third, so
        // exactly three are visited.
        return visited.size() < 3;  // false stops the walk
    });
    EXPECT_EQ(visited, std::vector(ids.begin(), ids.begin() + 3));

    repository.removeDevice(ids[1]);
    repository.clear();
    EXPECT_TRUE(repository.getDeviceIds().empty());
}

TEST_F(RepositoryTest, ForEachCallbackMayRemoveDevicesAndStillSeesTheWholeCopy)
{
    for (const char* name : {"A", "B", "C", "D"}) repository.addDevice(makeDevice(name));
    std::vector<Common::Identifier> visited;
    repository.forEachDevice([&](const std::shared_ptr<Common::IDevice>& device) {
        visited.push_back(device->getDeviceId());
        // If the walk iterated the live map, this removal would invalidate it; later checks show
        // the walk uses a snapshot instead.
        for (const auto& id : repository.getDeviceIds()) repository.removeDevice(id);  // all of them, at the first call
        repository.addDevice(makeDevice("E"));
        return true;
    });
    // Four visits although the repository was emptied at the first call, so the walk runs over a
    // copy taken before it began.
    EXPECT_EQ(visited.size(), 4u);
    // The four adds of "E" share one identifier, so they leave a single entry.
    EXPECT_EQ(repository.getDeviceIds(), std::vector{KorvoIDGenerator::generateDeviceId("E")});
}

TEST_F(RepositoryTest, KeyIsTheIdentifierAtAddingTime)
{
    // A device renamed later (recall) is still found under the key it was added with, and the
    // repository never asks a device for anything while its mutex is held.
    auto device = makeDevice("A");
    repository.addDevice(device);
    // The identifier changes after the device is already stored.
    device->setDeviceId(KorvoIDGenerator::generateDeviceId("B"));
    EXPECT_EQ(repository.getDevice(KorvoIDGenerator::generateDeviceId("A")), device);
    // The new identifier is not a key, because the repository does not re-read identifiers of
    // stored devices.
    EXPECT_TRUE(repository.findDevice(KorvoIDGenerator::generateDeviceId("B")).expired());
}

TEST(FactoryRegistryTest, RegisterReplacesUnregisterIsSilentFindThrows)
{
    DeviceInstanceFactoryRegistry registry;
    auto first = std::make_shared<FakeFactory>("KA-408");
    auto second = std::make_shared<FakeFactory>("KA-408");
    auto other = std::make_shared<FakeFactory>("KA-104");
    registry.registerFactory(first);
    registry.registerFactory(other);
    registry.registerFactory(second);
    registry.registerFactory(nullptr);  // ignored
    // The second registration for "KA-408" replaced the first, while "KA-104" was untouched.
    EXPECT_EQ(registry.findFactory("KA-408"), second);
    EXPECT_EQ(registry.findFactory("KA-104"), other);

    registry.unregisterFactory("KA-408");
    // A repeated unregister and an unknown type identifier both pass without throwing.
    registry.unregisterFactory("KA-408");
    registry.unregisterFactory("unknown");
    try {
        registry.findFactory("KA-408");
        // This line is reached only if findFactory returned instead of throwing.
        ADD_FAILURE() << "expected DeviceInstanceFactoryNotFoundException";
    } catch (const IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException& e) {
        EXPECT_EQ(e.getTypeId(), "KA-408");
    }
    // A lowercase spelling is not found, so type identifiers are compared case-sensitively.
    EXPECT_THROW(registry.findFactory("ka-104"), IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException);

    // The clear also removes "KA-104", which survived the unregister calls.
    registry.clear();
    EXPECT_THROW(registry.findFactory("KA-104"), IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException);
}
