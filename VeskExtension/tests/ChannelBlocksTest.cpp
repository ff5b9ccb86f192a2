// Channel blocks that appear and disappear inside one amplifier when its channel count changes at
// run time: the same instance, item events on the channel list, and objects of lost channels that
// fail instead of dangling.

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "InstanceState.h"
#include "TestSupport.h"

using namespace OCAModel;
using namespace VeskTest;
using DeviceLayer::InstanceState;

namespace {

class VeskChannelBlocks : public ExtensionFixture {};

std::map<std::string, OcaONo> numbersByRole(IOcaDevice& device)
{
    std::map<std::string, OcaONo> numbers;
    for (auto& [role, object] : walk(device)) numbers[role] = object->GetObjectNumber();
    return numbers;
}

std::set<std::string> channelBlocks(IOcaDevice& device)
{
    std::set<std::string> blocks;
    for (auto& [role, object] : walk(device)) {
        if (std::regex_match(role, std::regex(R"(^Dev\.Channels\.\d+$)"))) blocks.insert(role);
    }
    return blocks;
}

std::vector<OcaONo> memberNumbers(IOcaBlock& block)
{
    std::vector<OcaObjectIdentification> members;
    EXPECT_EQ(block.GetMembers(members), 0);
    std::vector<OcaONo> numbers;
    for (const auto& member : members) numbers.push_back(member.ONo);
    return numbers;
}

std::size_t indexOf(const std::vector<OcaONo>& list, OcaONo ono)
{
    return static_cast<std::size_t>(std::find(list.begin(), list.end(), ono) - list.begin());
}

// Subscribes to every object below `block` that is still there when it gets to it.
void subscribeBelow(IOcaDevice& device, IOcaBlock& block, const std::shared_ptr<FakeEventHandler>& handler)
{
    std::vector<OcaObjectIdentification> members;
    if (block.GetMembers(members) != 0) return;  // a channel block that has just gone
    for (const auto& member : members) {
        std::shared_ptr<IOcaRoot> object;
        try {
            object = device.GetOcaObject(member).lock();
        } catch (const IOcaDevice::ObjectNotFoundException&) {
            continue;
        }
        subscribe(device, member.ONo, handler);
        if (auto inner = std::dynamic_pointer_cast<IOcaBlock>(object)) subscribeBelow(device, *inner, handler);
    }
}

}  // namespace

TEST_F(VeskChannelBlocks, TheCountChangesInPlaceWithOneItemEventPerBlockOnTheChannelList)
{
    start(settings({amplifier("C-1", "KA-M4")}));  // four channels
    ASSERT_TRUE(waitForState("C-1", InstanceState::Online));
    auto instance = host->instance("C-1");
    const auto before = numbersByRole(*instance);
    auto list = find<IOcaBlock>(*instance, "Dev.Channels");
    ASSERT_TRUE(list);
    const auto membersBefore = memberNumbers(*list);
    auto handler = std::make_shared<FakeEventHandler>();
    ASSERT_EQ(subscribe(*instance, list->GetObjectNumber(), handler), 0);
    auto kick = find<IOcaStringActuator>(*instance, "Dev.Channels.1.Label");
    ASSERT_EQ(kick->SetSetting("Kick"), 0);
    auto lostMute = find<IOcaBooleanActuator>(*instance, "Dev.Channels.3.Mute");
    ASSERT_EQ(lostMute->SetSetting(true), 0);
    const auto block2 = before.at("Dev.Channels.2");
    const auto block3 = before.at("Dev.Channels.3");

    // Two channels fewer: deleted from the last, each with its place in the list as it was then.
    extension->restoreSettings(bytesOf(settings({amplifier("C-1", "KA-M4", {{"channels", 2}})})));
    ASSERT_TRUE(handler->waitForCount(2));
    auto received = handler->received();
    ASSERT_EQ(received.size(), 2u);
    const std::vector<std::pair<OcaONo, std::size_t>> deleted = {{block3, indexOf(membersBefore, block3)},
                                                                 {block2, indexOf(membersBefore, block2)}};
    for (std::size_t i = 0; i < deleted.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i].emitter, list->GetObjectNumber());
        EXPECT_EQ(received[i].property, (OcaPropertyID{3, 2}));
        EXPECT_EQ(received[i].changeType, OcaPropertyChangeType::ItemDeleted);
        EXPECT_EQ(received[i].value, OcaValueHolder{deleted[i].first});
        EXPECT_EQ(received[i].key, OcaValueHolder{static_cast<std::uint16_t>(deleted[i].second)});
    }
    EXPECT_EQ(host->instanceCount("C-1"), 1u);
    EXPECT_EQ(instance->getState(), InstanceState::Online);
    EXPECT_EQ(channelBlocks(*instance), (std::set<std::string>{"Dev.Channels.0", "Dev.Channels.1"}));
    EXPECT_EQ(memberNumbers(*list).size(), membersBefore.size() - 2);
    // An object of a lost channel is still safe to call, and answers that it is gone.
    bool muted = false;
    EXPECT_EQ(lostMute->GetSetting(muted), OcaStatusCode::BadONo);
    EXPECT_EQ(lostMute->SetSetting(false), OcaStatusCode::BadONo);
    std::string role;
    EXPECT_EQ(lostMute->GetRole(role), 0);
    EXPECT_EQ(role, "Dev.Channels.3.Mute");
    EXPECT_THROW(instance->GetOcaObject(OcaObjectIdentification(block3, {}, 0)), IOcaDevice::ObjectNotFoundException);
    EXPECT_EQ(subscribe(*instance, block3, handler), OcaStatusCode::BadONo);
    std::string label;
    ASSERT_EQ(kick->GetSetting(label), 0);
    EXPECT_EQ(label, "Kick");  // the kept channels keep their values
    EXPECT_EQ(jsonOf(instance->store())["channels"], 2);

    // Four more, with a value described for one of them: added in rising order, at the list's end.
    extension->restoreSettings(bytesOf(settings({amplifier("C-1", "KA-M4", {{"channels", 6}, {"values", {{"Dev.Channels.5.Mute", true}}}}),
                                                 amplifier("F-6", "KA-M4", {{"channels", 6}})})));
    ASSERT_TRUE(handler->waitForCount(6));
    ASSERT_TRUE(waitForState("F-6", InstanceState::Online));
    received = handler->received();
    ASSERT_EQ(received.size(), 6u);
    const auto after = numbersByRole(*instance);
    const auto membersAfter = memberNumbers(*list);
    for (int n = 2; n < 6; ++n) {
        SCOPED_TRACE(n);
        const auto& event = received[static_cast<std::size_t>(n)];
        const auto block = after.at("Dev.Channels." + std::to_string(n));
        EXPECT_EQ(event.changeType, OcaPropertyChangeType::ItemAdded);
        EXPECT_EQ(event.value, OcaValueHolder{block});
        EXPECT_EQ(event.key, OcaValueHolder{static_cast<std::uint16_t>(indexOf(membersAfter, block))});
    }
    EXPECT_EQ(membersAfter.size(), membersBefore.size() + 2);
    EXPECT_EQ(host->instanceCount("C-1"), 1u);
    // Every object keeps its number, a returning one gets its old number back, and the tree is the
    // one an amplifier described with six channels from the start has.
    for (const auto& [r, ono] : before) EXPECT_EQ(after.at(r), ono) << r;
    EXPECT_EQ(after, numbersByRole(*host->instance("F-6")));
    // The returning channel starts afresh, and the old object of it works again.
    ASSERT_EQ(lostMute->GetSetting(muted), 0);
    EXPECT_FALSE(muted);
    ASSERT_EQ(find<IOcaBooleanActuator>(*instance, "Dev.Channels.5.Mute")->GetSetting(muted), 0);
    EXPECT_TRUE(muted);
    ASSERT_EQ(kick->GetSetting(label), 0);
    EXPECT_EQ(label, "Kick");
}

TEST_F(VeskChannelBlocks, CallsRacingAChangingChannelCountAreSafe)
{
    // Bounded: callers hold objects of channels that come and go, walk the tree and subscribe,
    // while the settings switch the count between 1 and 8. Run under ThreadSanitizer too.
    start(settings({amplifier("R-1", "KA-P8")}));
    ASSERT_TRUE(waitForState("R-1", InstanceState::Online));
    auto instance = host->instance("R-1");
    std::vector<std::shared_ptr<IOcaBooleanActuator>> mutes;
    std::vector<std::shared_ptr<IOcaSwitch>> sweeps;
    for (int n = 0; n < 8; ++n) {
        const auto p = "Dev.Channels." + std::to_string(n);
        mutes.push_back(find<IOcaBooleanActuator>(*instance, p + ".Mute"));
        sweeps.push_back(find<IOcaSwitch>(*instance, p + ".ImpedanceSweep.Measurement"));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> gone{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            std::mt19937 random(w);
            while (!stop) {
                const auto n = random() % 8;
                bool value = false;
                if (mutes[n]->GetSetting(value) == OcaStatusCode::BadONo) ++gone;
                mutes[n]->SetSetting(!value);
                if (random() % 20 == 0) sweeps[n]->SetPosition(1);
            }
        });
    }
    threads.emplace_back([&] {
        auto handler = std::make_shared<FakeEventHandler>();
        auto root = std::dynamic_pointer_cast<IOcaBlock>(instance->GetOcaObject(rootBlockIdentification()).lock());
        while (!stop) subscribeBelow(*instance, *root, handler);
    });
    threads.emplace_back([&] {
        std::mt19937 random(3);
        for (int round = 0; round < 40; ++round) {
            const int channels = 1 + static_cast<int>(random() % 8);
            extension->restoreSettings(bytesOf(settings({amplifier("R-1", "KA-P8", {{"channels", channels}})})));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop = true;
    });
    for (auto& t : threads) t.join();
    EXPECT_GT(gone.load(), 0);

    extension->restoreSettings(bytesOf(settings({amplifier("R-1", "KA-P8", {{"channels", 3}})})));
    EXPECT_EQ(channelBlocks(*instance).size(), 3u);
    EXPECT_EQ(host->instanceCount("R-1"), 1u);
}
