/*
 * Tests the API end to end over the real device layer, with fake device instances built by a
 * factory, the real subscription manager and a fake project manager. The fixture announces two
 * devices of the same type, "amp-1" and "amp-2", and gives each instance a small object tree whose
 * gain 4096 records the calls made on it. VanishingDeviceLayer lets a test lose a device right
 * after a route has looked it up, and FakeModelKeeper exposes the model lock so a test can hold
 * it. The expected statuses are the numeric RouteStatus values: 0 Ok, 2 NotAllowed, 4 NotFound, 6
 * UnknownVersion, 7 BadRequest, 8 Failed.
 */
#include "API.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>

#include <nlohmann/json.hpp>

#include "DeviceLayerAccessor.h"
#include "DeviceLayerImpl.h"
#include "DeviceManagerDeviceDiscoveryEvent.h"
#include "DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier.h"
#include "DeviceManagerDeviceUpdateEvent.h"
#include "DeviceManagerDeviceUpdateEventSubscriptionIdentifier.h"
#include "FakeDeviceInstance.h"
#include "FakeOcaObjects.h"
#include "FakeSystemComponent.h"
#include "IProjectManager.h"
#include "ISystemComponent.h"
#include "JSONSerializerException.h"
#include "KorvoIDGenerator.h"
#include "KorvoSubscriptionManager.h"
#include "ProjectStoreRecallException.h"
#include "RecordingEventHandler.h"

using namespace Common;
using KorvoTest::FakeComponent;
using KorvoTest::RecordingEventHandler;
using nlohmann::json;
using Result = RequestResult;

namespace {

// Every instance is the same small tree: the device manager, the root block with a gain and a block
// holding another gain and, a second time, the first one.
void addTree(KorvoTest::FakeInstance& instance, std::vector<std::shared_ptr<KorvoTest::FakeGain>>& gains)
{
    instance.matchesOthers = true;
    instance.add<KorvoTest::FakeDeviceManager>();
    instance.add<KorvoTest::FakeSubscriptionManager>();
    // Block 100 holds gain 4096 and block 4097, and block 4097 holds gain 4098 and 4096 again, so
    // the object list must name 4096 only once.
    instance.add<KorvoTest::FakeBlock>(
        100, std::vector<OCAModel::OcaObjectIdentification>{{4096, {1, 1, 1, 2}, 1}, {4097, {1, 1, 3}, 1}});
    instance.add<KorvoTest::FakeBlock>(
        4097, std::vector<OCAModel::OcaObjectIdentification>{{4098, {1, 1, 1, 2}, 1}, {4096, {1, 1, 1, 2}, 1}});
    // Only this gain is kept, so gains.front() is taken as the 4096 of the first instance created,
    // the one the write tests reach.
    gains.push_back(instance.add<KorvoTest::FakeGain>(4096));
    instance.add<KorvoTest::FakeGain>(4098);
}

std::shared_ptr<FakeComponent> offlineComponent(const std::string& name)
{
    // These settings bytes are what the components test reads back, both embedded as a string and
    // raw.
    return std::make_shared<FakeComponent>(name, KorvoTest::bytes(R"({"network":"offline"})"));
}

class FakeProjectManager : public IProjectManager {
public:
    void releaseComponents() override {}
    void registerComponentLoader(const std::string&, std::shared_ptr<ISystemComponentLoader>) override {}
    // Records every lookup; "loadable" is loaded on its first lookup, and any other unloaded name
    // throws recall cause 2, which the components route answers BadRequest.
    std::shared_ptr<ISystemComponent> getComponent(const std::string& name) override
    {
        calls.push_back("getComponent " + name);
        for (auto& c : loaded)
            if (c->getName() == name) return c;
        if (name == "loadable") return loaded.emplace_back(offlineComponent(name));
        throw ProjectStoreRecallException(2, "Unable to load component '" + name + "'.");
    }
    // Only records the call: the component stays in `loaded`.
    void unloadComponent(const std::string& name) override { calls.push_back("unload " + name); }
    std::vector<std::string> getLoadedComponentNames() override
    {
        std::vector<std::string> names;
        for (auto& c : loaded) names.push_back(c->getName());
        return names;
    }
    std::vector<std::uint8_t> store() override
    {
        // A set failure makes store, recall and history throw it; otherwise store returns the
        // fixed bytes "<P/>".
        if (failure) throw *failure;
        return {'<', 'P', '/', '>'};
    }
    void recall(IProjectDataProvider&) override
    {
        calls.push_back("recall");
        if (failure) throw *failure;
    }
    void restoreFromHistory() override
    {
        calls.push_back("history");
        if (failure) throw *failure;
    }
    void setName(const std::string&) override {}
    std::string getName() override { return "Show"; }
    std::string getDescription() override { return ""; }
    std::string getOwner() override { return ""; }
    std::int64_t getTimestamp() override { return 0; }
    std::string getVersion() override { return "1.0"; }
    std::string getFileName() override { return "Show_v1.0.xml"; }
    // A strong reference is kept, so the keeper outlives the caller's pointer.
    void setModelKeeper(std::weak_ptr<Common::IProjectModelKeeper> k) override { keeper = k.lock(); }
    std::shared_ptr<Common::IProjectModelKeeper> getModelKeeper() override { return keeper; }

    // Starts with one loaded component, "vesk".
    std::vector<std::shared_ptr<ISystemComponent>> loaded{offlineComponent("vesk")};
    std::optional<ProjectStoreRecallException> failure;
    std::vector<std::string> calls;
    std::shared_ptr<Common::IProjectModelKeeper> keeper;
};

// A component keeping a model: its lock is a plain mutex the test may hold; recalls are recorded.
class FakeModelKeeper final : public ISystemComponent, public IProjectModelKeeper {
public:
    std::string getName() override { return "model"; }
    std::vector<std::uint8_t> storeSettings() override { return {}; }
    void restoreSettings(const std::vector<std::uint8_t>&) override {}
    std::vector<std::uint8_t> preserveState() override { return {}; }
    void restoreState(const std::vector<std::uint8_t>&) override {}
    void onRecallCompleted() override {}
    // Locks the member mutex, so a test that already holds it blocks any route taking a ModelLock.
    std::unique_lock<std::mutex> lockModel() override { return std::unique_lock(mutex); }
    void recallProject(IProjectDataProvider&) override { calls.push_back("recall"); }
    void resetProject() override { calls.push_back("reset"); }

    std::mutex mutex;
    std::vector<std::string> calls;
};

// The real device layer, where a chosen device vanishes right after it has been looked up: the update
// worker reports it offline and, unadopted, it is forgotten, as when an amplifier goes away between a
// route's lookup and its taking the device's lock.
class VanishingDeviceLayer : public DeviceLayer::DeviceLayerImpl {
public:
    using DeviceLayerImpl::DeviceLayerImpl;
    std::shared_ptr<IDevice> getDevice(const Identifier& deviceId) override
    {
        auto device = DeviceLayerImpl::getDevice(deviceId);
        // Fires once: the identifier is cleared before the state change, so later lookups of the
        // same device pass through, and the returned pointer still refers to the device that was
        // forgotten.
        if (vanishing == deviceId) {
            vanishing.reset();
            getStateChangeHandler().onDeviceStateChanged(device, {}, {{}, DeviceLayer::DeviceState::Offline});
        }
        return device;
    }
    std::optional<Identifier> vanishing;  // reset once it has vanished
};

class APITest : public ::testing::Test {
protected:
    APITest()
    {
        // Every instance the factory creates gets the same tree, and its gain 4096 is appended to
        // `gains`.
        factory->onCreate = [this](KorvoTest::FakeInstance& instance) { addTree(instance, gains); };
        layer->registerFactory(factory);
        layer->acquireInitializationLock().reset();
        // The serializers reach the device layer through this accessor; the destructor clears it
        // before shutting the layer down.
        Serialization::setDeviceLayerAccessor([this]() -> std::shared_ptr<IDeviceLayer> { return layer; });
        // The identifiers expected for the announced serials "amp-1" and "amp-2", computed with
        // the same generator the layer uses.
        device = KorvoIDGenerator::toString(KorvoIDGenerator::generateDeviceId("amp-1"));
        other = KorvoIDGenerator::toString(KorvoIDGenerator::generateDeviceId("amp-2"));
        layer->announceDeviceInstance("KA-408", "amp-1");
        layer->announceDeviceInstance("KA-408", "amp-2");
        layer->acquireUpdateLock().reset();  // drains pending updates
    }
    ~APITest() override
    {
        Serialization::setDeviceLayerAccessor(nullptr);
        layer->shutdown();
    }

    std::string activeInstance(const std::string& id)
    {
        return KorvoIDGenerator::toString(layer->getDevice(KorvoIDGenerator::parseId(id))->getActiveInstance().instanceId);
    }

    std::shared_ptr<KorvoTest::FakeFactory> factory =
        std::make_shared<KorvoTest::FakeFactory>("KA-408", DeviceLayer::InstanceState::Online);
    std::vector<std::shared_ptr<KorvoTest::FakeGain>> gains;  // 4096 of every instance
    // Declared before `layer`, whose constructor takes it; its callback reads `layer` only when
    // called, after both are built.
    KorvoSubscriptionManager subscriptions{[this]() -> DeviceLayer::IDeviceManager* { return layer.get(); }};
    std::shared_ptr<VanishingDeviceLayer> layer = std::make_shared<VanishingDeviceLayer>(subscriptions);
    FakeProjectManager projects;
    // The callbacks capture `this` and are resolved on each request, so the API always reaches the
    // fixture's current members.
    BackendAPI::API api{{[this]() -> IDeviceLayer& { return *layer; }, [this]() -> IProjectManager& { return projects; },
                         [this]() -> ISubscriptionManager& { return subscriptions; }}};
    std::string device, other;
};

}  // namespace

TEST_F(APITest, PrefixVersionAndUnknownPaths)
{
    const auto version = api.handleGet("/api/version/anything");
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(json::parse(version.body).at("build_version").is_string());

    struct Case {
        std::string verb, target;
        ResultStatus status;
    };
    // Each error answer below comes from checkPrefix or a handler's final fallback, for instance
    // "/api" is UnknownVersion because "v1" is missing, and "POST /x" is NotAllowed where "GET
    // /apis" is NotFound.
    const std::vector<Case> cases = {
        {"GET", "/api", 6},          {"GET", "/apis", 4},          {"GET", "/", 4},
        {"GET", "/api/v2/devices", 6}, {"GET", "/api/v1", 4},      {"GET", "/api/v1/nothing", 4},
        {"PUT", "/x/v1/devices", 4}, {"PUT", "/api/version", 6},   {"PUT", "/api/v1/devices", 4},
        {"POST", "/x", 2},           {"POST", "/api/v1/nothing", 4}, {"DELETE", "/x/v1/system", 2},
        {"DELETE", "/api/v1/devices", 4}, {"SUB", "/x/v1/devices/subscriptions", 2},
        {"SUB", "/api/version/devices/subscriptions", 6},
    };
    auto handler = std::make_shared<RecordingEventHandler>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb + " " + c.target);
        Result r;
        if (c.verb == "GET") r = api.handleGet(c.target);
        if (c.verb == "PUT") r = api.handlePut(c.target, "{}");
        if (c.verb == "POST") r = api.handlePost(c.target, "{}");
        if (c.verb == "DELETE") r = api.handleDelete(c.target);
        if (c.verb == "SUB") r = api.handleSubscribe(c.target, "{}", handler);
        EXPECT_EQ(r.status, c.status);
        // Native API errors carry no body.
        EXPECT_EQ(r.body, "");
    }
}

TEST_F(APITest, DevicesAndInstances)
{
    const auto list = json::parse(api.handleGet("/api/v1/devices").body);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(api.handleGet("/api/v1/devices/" + device).status, 0);
    const auto instances = api.handleGet("/api/v1/devices/" + device + "/instances");
    EXPECT_EQ(instances.status, 0);
    EXPECT_EQ(json::parse(instances.body).size(), 1u);
    EXPECT_EQ(api.handleGet("/api/v1/devices/" + device + "/instances/" + activeInstance(device)).status, 0);

    const std::string unknown = KorvoIDGenerator::toString(KorvoIDGenerator::generateRandomId());
    // Malformed identifiers are BadRequest (7) and unknown ones NotFound (4), both for devices and
    // for instances.
    const std::vector<std::pair<std::string, ResultStatus>> cases = {
        {"/api/v1/devices/not-a-uuid", 7},
        {"/api/v1/devices/" + unknown, 4},
        {"/api/v1/devices/" + device + "/instances/nope", 7},
        {"/api/v1/devices/" + device + "/instances/" + unknown, 4},
        {"/api/v1/devices/" + device + "/other", 4},
        {"/api/v1/devices/" + device + "/instances/" + activeInstance(device) + "/other", 4},
    };
    for (const auto& [target, status] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(api.handleGet(target).status, status);
    }
    // Neither the instance list nor the object list can be written.
    EXPECT_EQ(api.handlePut("/api/v1/devices/" + device + "/instances", "{}").status, 4);
    EXPECT_EQ(api.handlePut("/api/v1/devices/" + device + "/objects", "{}").status, 4);
    // Devices and instances cannot be written.
    EXPECT_THROW(api.handlePut("/api/v1/devices/" + device, "{}"), Serialization::JSONSerializerException);
    EXPECT_THROW(api.handlePost("/api/v1/devices/" + device + "/instances/" + activeInstance(device), "{}"),
                 Serialization::JSONSerializerException);
}

TEST_F(APITest, ADeviceThatVanishesAfterItsLookupIsLeftOutOfTheListAndNotFoundAlone)
{
    layer->vanishing = KorvoIDGenerator::parseId(other);
    const auto list = api.handleGet("/api/v1/devices");
    EXPECT_EQ(list.status, 0);
    // Only the remaining device is listed, rendered with its unmanaged state.
    EXPECT_EQ(json::parse(list.body), json::parse(R"([{"UUID":")" + device + R"(","State":"unmanaged"}])"));
    EXPECT_FALSE(layer->vanishing) << "the device did not vanish";

    for (const std::string suffix : {"", "/instances", "/instances/{active}", "/objects/4096/subscriptions"}) {
        SCOPED_TRACE(suffix);
        // The previous round made amp-2 vanish, so it is announced again and the pending updates
        // are drained before the next lookup.
        layer->announceDeviceInstance("KA-408", "amp-2");  // found again
        layer->acquireUpdateLock().reset();
        std::string target = "/api/v1/devices/" + other + suffix;
        // The active instance is read before `vanishing` is set, since reading it looks the device
        // up too and would make it vanish too early.
        if (const auto at = target.find("{active}"); at != std::string::npos)
            target.replace(at, 8, activeInstance(other));
        layer->vanishing = KorvoIDGenerator::parseId(other);
        const auto r = suffix.ends_with("subscriptions")
                           ? api.handleSubscribe(target, R"({"DefLevel":1,"EventIndex":1})",
                                                 std::make_shared<RecordingEventHandler>())
                           : api.handleGet(target);
        // Whether the device is lost in deviceRoute or in subscriptionIdentifier, the answer is a
        // bodiless NotFound.
        EXPECT_EQ(r.status, RouteStatus::NotFound);
        EXPECT_EQ(r.body, "");
        EXPECT_FALSE(layer->vanishing) << "the device did not vanish";
    }
}

TEST_F(APITest, ObjectsListedOnceInAscendingNumberAndReadByNumber)
{
    for (const std::string& prefix : {"/api/v1/devices/" + device, "/api/v1/devices/" + device + "/instances/" + activeInstance(device)}) {
        SCOPED_TRACE(prefix);
        const auto list = api.handleGet(prefix + "/objects");
        ASSERT_EQ(list.status, 0);
        std::vector<std::uint32_t> numbers;
        for (const auto& object : json::parse(list.body)) numbers.push_back(object.at("ObjectNumber").get<std::uint32_t>());
        // Gain 4096 sits in two blocks yet is listed once.
        EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 100, 4096, 4097, 4098}));
    }
    const auto object = [&](const std::string& number) { return api.handleGet("/api/v1/devices/" + device + "/objects/" + number); };
    // Only the leading digits are read, and segments after the number are ignored.
    EXPECT_EQ(json::parse(object("4096abc").body).at("ObjectNumber"), 4096);
    EXPECT_EQ(json::parse(object("4096/ignored/segments").body).at("ObjectNumber"), 4096);
    EXPECT_EQ(object("abc").status, 7);
    EXPECT_EQ(object("5").status, 4);
    try {
        // A number beyond 32 bits throws std::out_of_range out of the route instead of answering a
        // status.
        object("4294967296");
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "stoul argument out of range");
    }
}

TEST_F(APITest, ObjectWritesApplyTheBodyAndCheckIdentity)
{
    auto& gain = *gains.front();
    const std::string target = "/api/v1/devices/" + device + "/objects/4096";
    const auto r = api.handlePut(target, R"({"Label":"x"})");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.body, "");
    // A successful write answers Ok with an empty body, and the gain records the label it was
    // given.
    EXPECT_EQ(gain.calls, std::vector<std::string>{"SetLabel(x)"});

    // The label is set before the identity check fails.
    EXPECT_THROW(api.handlePost(target, R"({"Label":"y","ObjectNumber":4098})"), Serialization::JSONSerializerException);
    EXPECT_EQ(gain.calls.back(), "SetLabel(y)");
    // A body that is not JSON leaves the route as json::parse_error.
    EXPECT_THROW(api.handlePut(target, "not json"), json::parse_error);
}

// Numbers a member's type cannot hold leave the route (the request handler answers 400) and set nothing.
TEST_F(APITest, BodiesWithNumbersTheirMembersCannotHoldAreRefused)
{
    auto& gain = *gains.front();
    const std::string target = "/api/v1/devices/" + device + "/objects/4096";
    // A boolean for a numeric member throws json::type_error, and 1e39 throws std::out_of_range
    // before the label after it is set.
    EXPECT_THROW(api.handlePut(target, R"({"Gain":false})"), json::type_error);
    EXPECT_THROW(api.handlePut(target, R"({"Gain":1e39,"Label":"x"})"), std::out_of_range);
    EXPECT_THROW(api.handlePost(target, R"({"Label":"x","ObjectNumber":4294971392})"), std::out_of_range)
        << "4096 plus 2 to the 32";
    EXPECT_EQ(gain.calls, std::vector<std::string>{"SetLabel(x)"}) << "only what came before the refused number";

    auto handler = std::make_shared<RecordingEventHandler>();
    // Subscription bodies go through the same deserializer; its range and type errors leave
    // handleSubscribe, since subscriptionCall does not map them.
    EXPECT_THROW(api.handleSubscribe(target + "/subscriptions", R"({"DefLevel":65537,"EventIndex":1})", handler),
                 std::out_of_range);
    EXPECT_THROW(api.handleSubscribe(target + "/subscriptions", R"({"DefLevel":1,"EventIndex":true})", handler),
                 json::type_error);
}

TEST_F(APITest, SystemPackageDevicesAndHistory)
{
    const auto store = api.handleGet("/api/v1/system");
    EXPECT_EQ(store.status, 0);
    EXPECT_EQ(store.body, "<P/>");
    // The stored system is sent as an attachment, named after the project manager's file name.
    EXPECT_EQ(store.headers, (HttpHeaders{{"ContentType", "application/octet-stream"},
                                          {"Content-Disposition", "attachment; filename = \"Show_v1.0.xml\""}}));

    // With a failure set, store answers Failed (8) with the exception's details as the body.
    projects.failure = ProjectStoreRecallException(3, "disk full");
    EXPECT_EQ(api.handleGet("/api/v1/system").body, "Store system failed! disk full");
    EXPECT_EQ(api.handleGet("/api/v1/system").status, 8);

    // Recall causes 1, 0, 2 and 3 map to BadRequest, NotAllowed, Failed and Failed; only
    // MalformedPayload and the default case append the details.
    const std::vector<std::tuple<int, ResultStatus, std::string>> recalls = {
        {1, 7, "Recall system failed! Error: Mailformed payload. Details: bad"},
        {0, 2, "Recall system failed! Error: Not implemented"},
        {2, 8, "Recall system failed! Error: Internal. Details: bad"},
        {3, 8, "Recall system failed! Error: Internal. Details: bad"},
    };
    for (const auto& [cause, status, text] : recalls) {
        SCOPED_TRACE(cause);
        projects.failure = ProjectStoreRecallException(cause, "bad");
        const auto history = api.handleDelete("/api/v1/system");
        EXPECT_EQ(history.status, status);
        EXPECT_EQ(history.body, text);
    }
    projects.failure.reset();
    // No keeper is set here, so DELETE restores from history through the project manager.
    EXPECT_EQ(api.handleDelete("/api/v1/system").status, 0);
    // A body that is no package fails in the provider, before the project manager is asked.
    const auto malformed = api.handlePost("/api/v1/system", "<not a package");
    EXPECT_EQ(malformed.status, 7);
    EXPECT_EQ(malformed.body.rfind("Recall system failed! Error: Mailformed payload. Details: ", 0), 0u);

    // No device is managed at first; both announced devices are unmanaged.
    EXPECT_EQ(api.handleGet("/api/v1/system/devices").body, "[]");
    EXPECT_EQ(json::parse(api.handleGet("/api/v1/system/unmanaged_devices").body).size(), 2u);
    // Missing or malformed identifiers are BadRequest, an unknown one NotFound, and a known one
    // becomes managed.
    const std::vector<std::pair<std::string, ResultStatus>> manage = {
        {"{}", 7}, {"[]", 7}, {R"({"id":"bad"})", 7},
        {R"({"id":")" + KorvoIDGenerator::toString(KorvoIDGenerator::generateRandomId()) + R"("})", 4},
        {R"({"id":")" + device + R"("})", 0},
    };
    for (const auto& [body, status] : manage) {
        SCOPED_TRACE(body);
        EXPECT_EQ(api.handlePost("/api/v1/system/devices", body).status, status);
    }
    EXPECT_THROW(api.handlePost("/api/v1/system/devices", R"({"id":5})"), json::type_error);
    EXPECT_EQ(api.handleGet("/api/v1/system/devices").body, "[\"" + device + "\"]");

    // DELETE answers a malformed identifier NotFound, unlike POST, and also a device that is not
    // managed.
    EXPECT_EQ(api.handleDelete("/api/v1/system/devices/bad").status, 4);
    EXPECT_EQ(api.handleDelete("/api/v1/system/devices/" + other).status, 4) << "not managed";
    EXPECT_EQ(api.handleDelete("/api/v1/system/devices/" + device).status, 0);
    EXPECT_EQ(api.handleGet("/api/v1/system/devices").body, "[]");
}

// While a recall of its own has taken the model keeper out of the loaded components, a system route
// still waits for its lock; it recalls through the keeper only while the keeper is loaded.
TEST_F(APITest, SystemRoutesWaitForTheModelKeeperEvenWhileItIsNotLoaded)
{
    const auto keeper = std::make_shared<FakeModelKeeper>();
    // The keeper is set but not loaded, so the routes lock it without recalling through it.
    projects.setModelKeeper(keeper);

    // Holding the keeper's mutex must keep the route from finishing until it is released.
    std::unique_lock held(keeper->mutex);
    auto reset = std::async(std::launch::async, [this] { return api.handleDelete("/api/v1/system"); });
    // 300 ms without an answer is taken as the route waiting for the lock.
    EXPECT_EQ(reset.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the route ran without the model lock";
    held.unlock();
    EXPECT_EQ(reset.get().status, 0);
    // Not loaded, so the project manager restores from history and the keeper records nothing.
    EXPECT_EQ(projects.calls.back(), "history") << "not loaded: the project manager recalls";
    EXPECT_TRUE(keeper->calls.empty());

    // Once the keeper is loaded, the reset goes through it and the project manager's history is
    // not used.
    projects.loaded.push_back(keeper);
    const auto before = projects.calls.size();
    EXPECT_EQ(api.handleDelete("/api/v1/system").status, 0);
    EXPECT_EQ(keeper->calls, std::vector<std::string>{"reset"});
    EXPECT_EQ(std::count(projects.calls.begin() + before, projects.calls.end(), "history"), 0);
}

TEST_F(APITest, Components)
{
    EXPECT_EQ(api.handleGet("/api/v1/components").body, R"(["vesk"])");
    // A component's settings are embedded as a string in its description and returned raw under
    // settings.
    EXPECT_EQ(api.handleGet("/api/v1/components/vesk").body, R"({"id":"vesk","settings":"{\"network\":\"offline\"}"})");
    EXPECT_EQ(api.handleGet("/api/v1/components/vesk/settings").body, R"({"network":"offline"})");
    // The name is checked against the loaded components before any lookup, so this GET does not
    // load "loadable".
    EXPECT_EQ(api.handleGet("/api/v1/components/loadable").status, 4) << "registered but not loaded";
    EXPECT_EQ(api.handleGet("/api/v1/components/vesk/other").status, 4);

    EXPECT_EQ(api.handlePut("/api/v1/components/vesk/settings", R"({"network":"127.0.0.1"})").status, 0);
    EXPECT_EQ(api.handleGet("/api/v1/components/vesk/settings").body, R"({"network":"127.0.0.1"})");
    // Only the settings of a component can be written.
    EXPECT_EQ(api.handlePut("/api/v1/components/vesk", "{}").status, 4);

    // POST takes the component name as the body; "unknown" fails to load and answers BadRequest.
    EXPECT_EQ(api.handlePost("/api/v1/components", "loadable").status, 0);
    EXPECT_EQ(api.handlePost("/api/v1/components", "unknown").status, 7);
    EXPECT_EQ(api.handlePost("/api/v1/components/x", "loadable").status, 4);
    EXPECT_EQ(api.handleDelete("/api/v1/components/vesk").status, 0);
    EXPECT_EQ(api.handleDelete("/api/v1/components/vesk/settings").status, 4);
    // A name that is not loaded is NotFound before unload could be called.
    EXPECT_EQ(api.handleDelete("/api/v1/components/missing").status, 4);
    // The two refused deletes made no call, so the last recorded call is still the unload of
    // "vesk".
    EXPECT_EQ(projects.calls.back(), "unload vesk");
}

TEST_F(APITest, SubscriptionPaths)
{
    auto handler = std::make_shared<RecordingEventHandler>();
    const auto id = KorvoIDGenerator::parseId(device);
    // With or without the "system" prefix the path gives the same discovery identifier.
    for (const std::string target : {"/api/v1/devices/subscriptions", "/api/v1/system/devices/subscriptions"})
        EXPECT_EQ(api.handleSubscribe(target, "{}", handler).status, 0) << target;
    subscriptions.notify(std::make_shared<DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>(),
                         std::make_shared<DeviceManagerDeviceDiscoveryEvent>(id, 1));
    // The two subscriptions deliver the one notification only once.
    EXPECT_EQ(handler->names().size(), 1u) << "subscribed once";

    EXPECT_EQ(api.handleSubscribe("/api/v1/devices/" + device + "/subscriptions", "{}", handler).status, 0);
    subscriptions.notify(std::make_shared<DeviceManagerDeviceUpdateEventSubscriptionIdentifier>(id),
                         std::make_shared<DeviceManagerDeviceUpdateEvent>(id));
    EXPECT_EQ(handler->names().back(), "DeviceManager.DeviceUpdate");

    const std::string object = "/api/v1/devices/" + device + "/objects/4096/subscriptions";
    const std::string unknown = KorvoIDGenerator::toString(KorvoIDGenerator::generateRandomId());
    // An object subscription needs a named event ("{}" is BadRequest); an unknown device with an
    // implicit instance is NotFound from the device lookup, and an unknown named instance is
    // NotFound only when subscribing.
    const std::vector<std::tuple<std::string, std::string, ResultStatus>> cases = {
        {object, R"({"DefLevel":1,"EventIndex":1})", 0},
        {"/api/v1/devices/" + device + "/instances/" + activeInstance(device) + "/objects/4096/subscriptions",
         R"({"DefLevel":1,"EventIndex":1})", 0},
        {object, "{}", 7},                                              // the event is not named
        {"/api/v1/devices", "{}", 4},
        {"/api/v1/nothing/subscriptions", "{}", 4},
        {"/api/v1/devices/" + device, "{}", 4},
        {"/api/v1/devices/bad/subscriptions", "{}", 7},
        {"/api/v1/devices/" + unknown + "/objects/1/subscriptions", "{}", 4},
        {"/api/v1/devices/" + device + "/instances/" + unknown + "/objects/4096/subscriptions",
         R"({"DefLevel":1,"EventIndex":1})", 4},
        {"/api/v1/devices/" + device + "/instances", "{}", 4},
        {"/api/v1/devices/" + device + "/objects/4096", "{}", 4},
        {"/api/v1/devices/" + device + "/objects/x/subscriptions", "{}", 7},
    };
    for (const auto& [target, body, status] : cases) {
        SCOPED_TRACE(target + " " + body);
        EXPECT_EQ(api.handleSubscribe(target, body, handler).status, status);
    }
    try {
        api.handleSubscribe(object + "/more", "{}", handler);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TODO, no implementation");
    }
    // No body or an empty object ends every event of the object; any other body must name one event.
    for (const std::string body : {"", " \r\n", "{}", " { } ", R"({"DefLevel":1,"EventIndex":1})"}) {
        SCOPED_TRACE("unsubscribe with body '" + body + "'");
        EXPECT_EQ(api.handleUnsubscribe(object, body, handler).status, 0);
    }
    // A body naming only part of an event is refused.
    EXPECT_EQ(api.handleUnsubscribe(object, R"({"DefLevel":1})", handler).status, 7);
    // Text that is not JSON counts as naming an event, so its parse error leaves the route.
    EXPECT_THROW(api.handleUnsubscribe(object, "}{", handler), json::parse_error);
    // The body is never read for device-level paths, so an empty one is enough.
    EXPECT_EQ(api.handleUnsubscribe("/api/v1/devices/subscriptions", "", handler).status, 0);
    // Outside "api" an unsubscription is NotAllowed, as for the other verbs but GET and PUT.
    EXPECT_EQ(api.handleUnsubscribe("/x", "", handler).status, 2);
}
