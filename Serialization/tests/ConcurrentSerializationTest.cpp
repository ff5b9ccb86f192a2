// Rendering runs on every HTTP worker thread at once; the only shared state is the installed
// device-layer accessor. Bounded: a fixed number of renderings per thread.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceLayerAccessor.h"
#include "FakeDevice.h"
#include "FakeDeviceInstance.h"
#include "FakeDeviceLayer.h"
#include "FakeOcaObjects.h"
#include "KorvoIDGenerator.h"
#include "SerializationTestSupport.h"

using namespace KorvoTest;
using namespace SerializationTest;

TEST(ConcurrentSerializationTest, ThreadsRenderWhileTheAccessorIsReplaced)
{
    // Both identifiers are fixed so that every rendering of the device and the instance resolves
    // to the same entries in both layers.
    const auto deviceId = Common::KorvoIDGenerator::parseId("0a1b2c3d-4e5f-5a6b-8c7d-8e9fa0b1c2d3");
    const auto instanceId = Common::KorvoIDGenerator::parseId("f0e1d2c3-b4a5-4697-8889-7a6b5c4d3e2f");
    auto instance = std::make_shared<FakeInstance>();
    auto device = std::make_shared<FakeDevice>(deviceId);
    device->addEntry(instance, instanceId, DeviceLayer::InstanceClassification::Active);
    // The two layers differ only in the device's manager state, and each maps the instance to the
    // same device. Whichever layer a rendering happens to see, the state is "insync" or "offline"
    // and the instance still resolves to "Active".
    std::vector<std::shared_ptr<FakeDeviceLayer>> layers;
    for (auto state : {DeviceLayer::DeviceManagerState::InSync, DeviceLayer::DeviceManagerState::Offline}) {
        auto layer = std::make_shared<FakeDeviceLayer>();
        layer->manager.states[deviceId] = state;
        layer->manager.owners[instance.get()] = device;
        layers.push_back(layer);
    }
    // A layer is installed before any thread starts, so no rendering can run without one.
    Serialization::setDeviceLayerAccessor([layer = layers[0]] { return layer; });

    constexpr int kThreads = 4;
    constexpr int kRenderings = 2000;
    // The counter is atomic because all worker threads increment it at once.
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The lambda captures `t` by value, so each thread checks its own object number, 4100 + t.
        threads.emplace_back([&, t] {
            // Each thread its own objects of the tree: objects are used under their device's lock.
            FakeGain gain(4100 + t);
            for (int i = 0; i < kRenderings; ++i) {
                const auto state = renderJSON(*device)["State"];
                if (state != "insync" && state != "offline") ++unexpected;
                if (renderJSON(*instance)["Classification"] != "Active") ++unexpected;
                if (renderJSON(gain)["ObjectNumber"] != 4100 + t) ++unexpected;
            }
        });
    }
    // While the workers render, the main thread swaps between the two layers 500 times. Each
    // accessor holds its own copy of the shared_ptr, so a replaced layer stays alive for a
    // rendering that still uses it.
    for (int i = 0; i < 500; ++i) {
        const auto& layer = layers[i % 2];
        Serialization::setDeviceLayerAccessor([layer] { return layer; });
    }
    // All threads are joined before the accessor is cleared, so no rendering can see it empty.
    for (auto& thread : threads) thread.join();
    Serialization::setDeviceLayerAccessor(nullptr);
    EXPECT_EQ(unexpected, 0);
}
