// The model adapter with real frames on simulated amplifiers: what a recalled project's model data
// gives back, including data a project should not hold.

#include "FakeFrame.h"
#include "KorvoModelAdapter.h"
#include "TVALEvent.h"
#include "SimulatedAmplifiers.h"
#include "PresentChannel.h"
#include "TVALFrameFactory.h"
#include "TVALPermMapSeqIDGenerator.h"

using namespace TVAL;
using nlohmann::json;

namespace {

// A frame whose device is still there while the instance it was bound to is gone: the moment between
// a device replacing its active instance and the frame binding the new one.
class FrameWithoutInstance : public TVALTest::FakeFrame {
public:
    FrameWithoutInstance(std::string id, const std::shared_ptr<Common::IDevice>& device, std::string origin)
        : FakeFrame(device->getDeviceId()), id(std::move(id)), device(device), origin(std::move(origin))
    {
    }

    std::string getId() override { return id; }
    std::weak_ptr<Common::IDevice> getDevice() override { return device; }
    std::weak_ptr<Common::IDeviceInstance> getDeviceInstance() override { return {}; }
    nlohmann::json toJson() override { return {{"id", id}, {"device_id", ""}, {"__origin__", origin}}; }
    void setEventSink(std::weak_ptr<Common::IEventHandler>) override {}

private:
    std::string id;
    std::weak_ptr<Common::IDevice> device;
    std::string origin;
};

// The job statuses the user interface's stream receives, by job id.
class JobStatuses : public Common::IEventHandler {
public:
    void handleEvent(std::weak_ptr<Common::IEvent> event) override
    {
        const auto e = std::dynamic_pointer_cast<TVALEvent>(event.lock());
        const std::string prefix = "application/json";
        if (!e || e->getText().rfind(prefix, 0) != 0) return;
        const auto update = json::parse(e->getText().substr(prefix.size()));
        for (const auto& entry : update["events"]) {
            if (entry["path"]["type"] == "requests") byJob[entry["obj"]["id"].get<std::string>()] = entry["obj"]["status"].get<std::string>();
        }
    }
    std::map<std::string, std::string> byJob;  // jobs run on the test's thread
};

class ModelAdapterOnAmplifiers : public TVALTest::SimulatedAmplifiers {
protected:
    // The adapter as the layer makes it, with the amplifiers `serials` managed; `factory` replaces the
    // layer's frames where it gives one.
    std::unique_ptr<KorvoModelAdapter> adapterManaging(const std::vector<std::string>& serials,
                                                       KorvoModelAdapter::FrameFactory factory = {})
    {
        for (const auto& serial : serials) devices().manageDevice(device(serial)->getDeviceId());
        auto real = makeFrameFactory([this] {
            return TVALObjectServices{[this]() -> DeviceLayer::IDeviceManager& { return devices(); },
                                      Common::currentSubscriptionManager()};
        });
        return std::make_unique<KorvoModelAdapter>(
            KorvoModelAdapter::Services{[this]() -> DeviceLayer::IDeviceManager& { return devices(); }},
            [real, factory](const std::shared_ptr<ITVALIDGenerator>& ids, const Common::Identifier& deviceId) {
                auto frame = factory ? factory(ids, deviceId) : nullptr;
                return frame ? frame : real(ids, deviceId);
            });
    }

    std::string key(const std::string& serial) { return Common::KorvoIDGenerator::toString(device(serial)->getDeviceId()); }

    static void recallModel(KorvoModelAdapter& adapter, const json& model)
    {
        const auto text = model.dump();
        std::lock_guard guard(adapter.getModelMutex());
        adapter.recall({text.begin(), text.end()});
        adapter.restore();
    }

    static json frameOfDevice(KorvoModelAdapter& adapter, const std::string& serial)
    {
        for (const auto& frame : json::parse(adapter.getFramesDocument({"frames"}))) {
            if (frame["device_id"] == serial) return frame;
        }
        ADD_FAILURE() << "no frame for " << serial;
        return json::object();
    }
};

}  // namespace

TEST_F(ModelAdapterOnAmplifiers, StoredChannelsKeyedByRoleReachTheirChannelsInNumericOrder)
{
    start({amplifier("VSK-9001", "KA-M8", {{"channels", 12}})});
    const auto adapter = adapterManaging({"VSK-9001"});
    // Every channel stored, keyed by its block's role: key order puts "Dev.Channels.10" before
    // "Dev.Channels.2", yet each entry belongs to its own channel, id and attributes alike.
    json channels = json::object();
    for (int n = 0; n < 12; ++n) channels["Dev.Channels." + std::to_string(n)] = {{"id", std::to_string(100 + n)}};
    channels["Dev.Channels.2"]["tags"] = {"two"};
    channels["Dev.Channels.10"]["tags"] = {"ten"};
    recallModel(*adapter, {{key("VSK-9001"), {{"id", "30"}, {"room", "Hall"}, {"channels", channels}}}});

    const auto frame = frameOfDevice(*adapter, "VSK-9001");
    EXPECT_EQ(frame["id"], "30");
    EXPECT_EQ(frame["room"], "Hall");
    const auto shown = json::parse(adapter->getFramesDocument({"frames", "30", "channels"}));
    ASSERT_EQ(shown.size(), 12u);
    for (std::size_t n = 0; n < shown.size(); ++n) EXPECT_EQ(shown[n]["id"], std::to_string(100 + n)) << n;
    EXPECT_EQ(shown[2]["tags"], json({"two"}));
    EXPECT_EQ(shown[10]["tags"], json({"ten"}));
    EXPECT_FALSE(shown[1].contains("tags"));

    // What the adapter stores holds the attributes and ids, never a bound value.
    const auto stored = [&] {
        std::lock_guard guard(adapter->getModelMutex());
        const auto bytes = adapter->store();
        return json::parse(bytes.begin(), bytes.end());
    }()[key("VSK-9001")];
    EXPECT_EQ(stored["id"], "30");
    EXPECT_EQ(stored["channels"]["Dev.Channels.10"], json::parse(R"({"id":"110","tags":["ten"]})"));
    EXPECT_FALSE(stored.contains("name"));
    EXPECT_FALSE(stored["channels"]["Dev.Channels.0"].contains("mute"));
}

TEST_F(ModelAdapterOnAmplifiers, AStoredIdTakenByAnotherDeviceIsNotGivenTwice)
{
    start({amplifier("VSK-9101", "KA-108"), amplifier("VSK-9102", "KA-108")});
    const auto adapter = adapterManaging({"VSK-9101", "VSK-9102"});
    recallModel(*adapter, {{key("VSK-9101"), {{"id", "7"}, {"room", "A"}}}, {key("VSK-9102"), {{"id", "7"}, {"room", "B"}}}});

    // Both devices have their frame and keep their attributes; one keeps the id, the other gets a new one.
    const auto first = frameOfDevice(*adapter, "VSK-9101");
    const auto second = frameOfDevice(*adapter, "VSK-9102");
    EXPECT_EQ(first["room"], "A");
    EXPECT_EQ(second["room"], "B");
    EXPECT_NE(first["id"], second["id"]);
    EXPECT_TRUE(first["id"] == "7" || second["id"] == "7");
    EXPECT_GT(std::stoi((first["id"] == "7" ? second : first)["id"].get<std::string>()), 7);
}

TEST_F(ModelAdapterOnAmplifiers, AssociationFailsForAFrameWhoseInstanceIsGone)
{
    start({amplifier("VSK-9201", "KA-108"), amplifier("VSK-9202", "KA-108")});
    const auto orphanDevice = device("VSK-9201");
    std::string orphanId;
    const auto adapter = adapterManaging(
        {"VSK-9201", "VSK-9202"},
        [&](const std::shared_ptr<ITVALIDGenerator>& ids, const Common::Identifier& deviceId) -> std::shared_ptr<ITVALFrame> {
            if (deviceId != orphanDevice->getDeviceId()) return nullptr;
            orphanId = ids->frameId(deviceId);
            return std::make_shared<FrameWithoutInstance>(orphanId, orphanDevice, "esp");
        });
    {
        std::lock_guard guard(adapter->getModelMutex());
        adapter->synchronizeDeviceList();
    }
    const auto discovered = frameOfDevice(*adapter, "VSK-9202");
    ASSERT_EQ(discovered["__origin__"], "discovery");
    const auto stream = std::make_shared<JobStatuses>();
    adapter->attachEventSink(stream);

    ASSERT_FALSE(orphanId.empty());
    EXPECT_TRUE(adapter->runJob(json{{"id", 1}, {"frame_id", std::stoi(orphanId)}, {"method", "assoc"},
                                     {"with", std::stoi(discovered["id"].get<std::string>())}}
                                    .dump()));
    EXPECT_TRUE(adapter->runJob(json{{"id", 2}, {"frame_id", std::stoi(orphanId)}, {"method", "dissoc"}}.dump()));

    // Each job reports its failure; nothing moved: both devices stay managed, each with its frame.
    EXPECT_EQ(stream->byJob, (std::map<std::string, std::string>{{"1", "fail"}, {"2", "fail"}}));
    EXPECT_EQ(devices().getManagedDeviceIds().size(), 2u);
    EXPECT_EQ(frameOfDevice(*adapter, "VSK-9202")["__origin__"], "discovery");
}

TEST_F(ModelAdapterOnAmplifiers, ChannelsWhoseBlocksLeftAreLeftOutUntilTheFrameRebuildsItsList)
{
    start({amplifier("VSK-9301", "KA-M8", {{"channels", 8}})});
    devices().manageDevice(device("VSK-9301")->getDeviceId());
    const auto frame = makeFrameFactory([this] {
        return TVALObjectServices{[this]() -> DeviceLayer::IDeviceManager& { return devices(); },
                                  Common::currentSubscriptionManager()};
    })(std::make_shared<TVALPermMapSeqIDGenerator>(1), device("VSK-9301")->getDeviceId());
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->getChannels().size(), 8u);

    // Holding the device's lock keeps the frame from handling the blocks' departure (it would rebuild
    // its list under this lock): the frame still holds eight channels while the amplifier has four.
    // Its document, roll-up and bridge state included, and its present channels leave the four out
    // instead of failing.
    const auto a = amplifierOf("VSK-9301");
    const auto lock = a.lock();
    change({amplifier("VSK-9301", "KA-M8", {{"channels", 4}})});
    json document;
    ASSERT_NO_THROW(document = frame->toJson());
    EXPECT_EQ(document["bridged"], false);
    EXPECT_TRUE(document.contains("mon_chs_amp_status")) << document.dump();
    std::size_t present = 0;
    for (const auto& channel : frame->getChannels()) {
        if (readIfPresent(*frame, *channel, [](ITVALChannel& c) { return c.toJson(); })) ++present;
    }
    EXPECT_EQ(frame->getChannels().size(), 8u);
    EXPECT_EQ(present, 4u);
}
