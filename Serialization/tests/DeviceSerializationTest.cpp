// Renderings of devices and device instances, which ask the device layer.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DeviceLayerAccessor.h"
#include "FakeDevice.h"
#include "FakeDeviceInstance.h"
#include "FakeDeviceLayer.h"
#include "FakeOcaDevice.h"
#include "FakeOcaObjects.h"
#include "IDeviceRepository.h"
#include "KorvoIDGenerator.h"
#include "SerializationTestSupport.h"

using namespace KorvoTest;
using namespace SerializationTest;
using Common::KorvoIDGenerator;
using DeviceLayer::DeviceManagerState;
using DeviceLayer::InstanceClassification;

namespace {

const auto kDeviceId = KorvoIDGenerator::parseId("0a1b2c3d-4e5f-5a6b-8c7d-8e9fa0b1c2d3");
// The instance identifier is parsed from upper case, but renderings expect the lower-case form.
const auto kInstanceId = KorvoIDGenerator::parseId("F0E1D2C3-B4A5-4697-8889-7A6B5C4D3E2F");

class DeviceSerializationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The accessor holds its own copy of the fixture's layer, and TearDown clears it so no
        // layer is left for later tests.
        Serialization::setDeviceLayerAccessor([layer = layer_] { return layer; });
    }
    void TearDown() override { Serialization::setDeviceLayerAccessor(nullptr); }

    FakeLayerDeviceManager& manager() { return layer_->manager; }

    std::shared_ptr<FakeDeviceLayer> layer_ = std::make_shared<FakeDeviceLayer>();
};

}  // namespace

TEST_F(DeviceSerializationTest, DeviceRendersItsIdentifierAndManagerState)
{
    // Values 0, 6 and 42 all render "notready": only 1 to 5 have their own names here. "State"
    // comes before "UUID" in the output.
    const std::vector<std::pair<int, const char*>> cases{{0, "notready"}, {1, "unmanaged"}, {2, "virtual"},
                                                         {3, "offline"},  {4, "outofsync"}, {5, "insync"},
                                                         {6, "notready"}, {42, "notready"}};
    FakeDevice device(kDeviceId);
    for (const auto& [state, name] : cases) {
        SCOPED_TRACE(state);
        // The cast feeds values beyond the named enumerators.
        manager().states[kDeviceId] = static_cast<DeviceManagerState>(state);
        EXPECT_EQ(render(device),
                  std::string(R"({"State":")") + name + R"(","UUID":"0a1b2c3d-4e5f-5a6b-8c7d-8e9fa0b1c2d3"})");
    }
}

TEST_F(DeviceSerializationTest, DeviceUnknownToTheDeviceLayerIsCodeOne)
{
    FakeDevice device(kDeviceId);
    // No state is set for kDeviceId, so the device manager reports the device as unknown. Setting
    // unknownDeviceError makes the lookup throw the repository's exception instead, and both map
    // to code 1.
    EXPECT_EQ(thrownCode([&] { render(device); }), 1) << "the device manager's device-not-found";
    manager().unknownDeviceError = [] { throw DeviceLayer::IDeviceRepository::DeviceNotFoundException(); };
    EXPECT_EQ(thrownCode([&] { render(device); }), 1) << "the repository's device-not-found";
}

TEST_F(DeviceSerializationTest, InstanceRendersItsIdentifierAndClassificationWithinItsDevice)
{
    const std::vector<std::pair<InstanceClassification, const char*>> cases{
        {InstanceClassification::Active, "Active"},
        {InstanceClassification::Incoming, "Incoming"},
        {InstanceClassification::Unclassified, "Unclassified"},
        {static_cast<InstanceClassification>(9), "Unclassified"}};
    for (const auto& [classification, name] : cases) {
        SCOPED_TRACE(name);
        auto instance = std::make_shared<FakeInstance>();
        auto device = std::make_shared<FakeDevice>(kDeviceId);
        // Another instance is listed first, so the rendering must find the right entry and not
        // just take the first.
        device->addEntry(std::make_shared<FakeInstance>(), KorvoIDGenerator::generateRandomId(),
                         InstanceClassification::Active);
        device->addEntry(instance, kInstanceId, classification);
        // The owners map links the instance to the device that must list it.
        manager().owners[instance.get()] = device;
        EXPECT_EQ(render(*instance), std::string(R"({"Classification":")") + name +
                                         R"(","UUID":"f0e1d2c3-b4a5-4697-8889-7a6b5c4d3e2f"})");
    }
}

TEST_F(DeviceSerializationTest, InstanceFailures)
{
    auto instance = std::make_shared<FakeInstance>();
    // No owner is registered for the instance, so there is nothing to look it up in.
    EXPECT_EQ(thrownCode([&] { render(*instance); }), 1) << "no device holds the instance";

    manager().owners[instance.get()] = std::make_shared<FakeDevice>(kDeviceId);
    EXPECT_EQ(thrownCode([&] { render(*instance); }), 1) << "the device no longer lists the instance";

    FakeOcaDevice notAnInstance;
    // This object passes as a device but fails the cast to an instance, so it throws code 2 rather
    // than code 1.
    EXPECT_EQ(thrownCode([&] { render(notAnInstance); }), 2) << "an IOcaDevice that is no device instance";
}

TEST_F(DeviceSerializationTest, WithoutADeviceLayerRenderingFailsWithNoInstance)
{
    FakeDevice device(kDeviceId);
    FakeInstance instance;
    // An empty accessor and an accessor that yields a null layer fail the same way, for devices
    // and instances alike.
    for (auto accessor : {Serialization::DeviceLayerAccessor{},
                          Serialization::DeviceLayerAccessor{[] { return std::shared_ptr<Common::IDeviceLayer>(); }}}) {
        Serialization::setDeviceLayerAccessor(accessor);
        for (Common::IJSONObject* object : std::vector<Common::IJSONObject*>{&device, &instance}) {
            try {
                render(*object);
                // Reached only if render returns instead of throwing.
                ADD_FAILURE() << "rendered without a device layer";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "No instance.");
            }
        }
    }
}
