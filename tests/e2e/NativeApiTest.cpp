/*
 * Drives the native JSON API under /api/v1 of a service that recalled the default template. It
 * covers devices, instances and objects, status codes, range checks on written values, large
 * answers, event streams and subscriptions, discovery, system packages, device management and
 * components. The NativeApi fixture starts the service, waits for its devices to report insync,
 * and in TearDown expects the stop to return 0. Event tests open an EventStream first, subscribe
 * with its connection id, then make the change and wait for the matching event.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "E2EClient.h"
#include "E2EEventStream.h"
#include "E2EService.h"

using namespace e2e;
using nlohmann::json;

namespace {

json getJson(unsigned short port, const std::string& target)
{
    const auto r = request(port, "GET", target);
    // A non-200 status is recorded as a failure, but the body is still parsed, so an empty body
    // makes json::parse throw and ends the test there.
    EXPECT_EQ(r.status, 200) << target;
    return json::parse(r.body);
}

// The service with the default template: five simulated amplifiers, all managed.
class NativeApi : public ::testing::Test {
protected:
    NativeApi() : service({"-x", defaultTemplate})
    {
        // The recalled devices are offline until their amplifiers have been found again.
        for (int i = 0; i < 200 && !allInSync(); ++i) std::this_thread::sleep_for(25ms);
    }

    // True only when exactly five devices are listed and every one of them is in state insync.
    bool allInSync()
    {
        const auto devices = json::parse(request(port(), "GET", "/api/v1/devices").body);
        return devices.size() == 5 &&
               std::all_of(devices.begin(), devices.end(), [](const json& d) { return d.at("State") == "insync"; });
    }

    // The first UUID in the managed device list; at(0) throws if the list is empty.
    std::string firstDevice() { return getJson(port(), "/api/v1/system/devices").at(0).get<std::string>(); }
    unsigned short port() const { return service.port(); }

    // Whatever the test did, the service stops cleanly; built with sanitizers, a finding at exit fails here.
    void TearDown() override { EXPECT_EQ(service.stop(), 0) << service.stderrText(); }

    // The object number of the first object of the device whose role ends with `suffix`.
    std::uint32_t objectWithRole(const std::string& device, const std::string& suffix)
    {
        for (const auto& object : getJson(port(), "/api/v1/devices/" + device + "/objects")) {
            // value() gives an empty role to objects without a Role, and an empty role cannot end
            // with a non-empty suffix.
            const auto role = object.value("Role", std::string());
            // An ends-with test: compare looks only at the last suffix.size() characters, so a
            // role such as A.B.Attenuation matches .Attenuation.
            if (role.size() >= suffix.size() && role.compare(role.size() - suffix.size(), suffix.size(), suffix) == 0)
                return object.at("ObjectNumber").get<std::uint32_t>();
        }
        // Returns 0 after recording the failure, and the calling test goes on with that number.
        ADD_FAILURE() << "no object with role *" << suffix;
        return 0;
    }

    ServiceProcess service;
};

}  // namespace

TEST_F(NativeApi, DevicesInstancesAndObjectTrees)
{
    const auto devices = getJson(port(), "/api/v1/devices");
    ASSERT_EQ(devices.size(), 5u);
    for (const auto& d : devices) EXPECT_EQ(d.at("State"), "insync") << d;
    EXPECT_EQ(getJson(port(), "/api/v1/system/devices").size(), 5u);
    // No device is left unmanaged after the template recall.
    EXPECT_EQ(getJson(port(), "/api/v1/system/unmanaged_devices"), json::array());

    const std::string device = firstDevice();
    EXPECT_EQ(getJson(port(), "/api/v1/devices/" + device).at("UUID"), device);
    const auto instances = getJson(port(), "/api/v1/devices/" + device + "/instances");
    // The first device has exactly one instance.
    ASSERT_EQ(instances.size(), 1u);
    const std::string instance = instances[0].at("UUID");
    EXPECT_EQ(getJson(port(), "/api/v1/devices/" + device + "/instances/" + instance).at("UUID"), instance);

    const auto objects = getJson(port(), "/api/v1/devices/" + device + "/objects");
    ASSERT_GT(objects.size(), 50u);
    std::vector<std::uint32_t> numbers;
    for (const auto& o : objects) numbers.push_back(o.at("ObjectNumber"));
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    // The set has as many entries as the list only if no number repeats.
    EXPECT_EQ(std::set<std::uint32_t>(numbers.begin(), numbers.end()).size(), numbers.size()) << "each object once";
    EXPECT_EQ(numbers.front(), 1u);
    EXPECT_EQ(getJson(port(), "/api/v1/devices/" + device + "/instances/" + instance + "/objects").size(), objects.size());

    // Object 100 is expected to be the device's root object, with role Dev.
    const auto root = getJson(port(), "/api/v1/devices/" + device + "/objects/100");
    EXPECT_EQ(root.at("Role"), "Dev");
    EXPECT_EQ(root.at("ClassID"), json::parse("[1,1,3]"));
    // Trailing non-digits after the number are ignored, so 100abc reads as object 100.
    EXPECT_EQ(getJson(port(), "/api/v1/devices/" + device + "/objects/100abc"), root);
    EXPECT_EQ(getJson(port(), "/api/version/x").at("build_version").get<std::string>().front(), 'v');
}

TEST_F(NativeApi, StatusesAClientCanReach)
{
    const std::string device = firstDevice();
    const std::string unknown = "00000000-0000-4000-8000-000000000000";
    struct Case {
        std::string method, target, body;
        int status;
    };
    // Mostly, malformed ids and numbers are 400 and well-formed unknown ones 404, while writes the
    // target refuses are 500; a DELETE with a malformed device id is 404.
    const std::vector<Case> cases = {
        {"GET", "/api", "", 404},
        {"GET", "/api/v1", "", 404},
        {"GET", "/api/v2/devices", "", 404},
        {"GET", "/api/v1/devices/not-a-uuid", "", 400},
        {"GET", "/api/v1/devices/" + unknown, "", 404},
        {"GET", "/api/v1/devices/" + device + "/instances/" + unknown, "", 404},
        {"GET", "/api/v1/devices/" + device + "/objects/abc", "", 400},
        {"GET", "/api/v1/devices/" + device + "/objects/99999999", "", 404},
        {"GET", "/api/v1/devices/" + device + "/objects/99999999999", "", 400},  // out of range leaves the route
        {"GET", "/api/v1/components/nothing", "", 404},
        {"PUT", "/api/v1/devices/" + device, "{}", 500},  // devices cannot be written
        {"PUT", "/api/v1/devices/" + device + "/objects/100", "not json", 400},
        {"PUT", "/api/v1/devices/" + device + "/objects/100", R"({"ObjectNumber":5})", 500},
        {"POST", "/api/v1/system/devices", "{}", 400},
        {"POST", "/api/v1/system/devices", R"({"id":"x"})", 400},
        {"POST", "/api/v1/system/devices", R"({"id":")" + unknown + R"("})", 404},
        {"POST", "/api/v1/system", "<no package", 400},
        {"POST", "/api/v1/components", "nothing", 400},
        {"DELETE", "/api/v1/system/devices/not-a-uuid", "", 404},
        {"DELETE", "/api/v1/components/nothing", "", 404},
        {"DELETE", "/apis/v1/system", "", 405},  // not the native API: the default handler
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
        const auto r = request(port(), c.method, c.target, {}, c.body);
        EXPECT_EQ(r.status, c.status);
        // A 405 comes from the default handler, which sends its own body, so only the native API's
        // answers are checked for an empty body with length 0.
        if (c.status != 405) {
            EXPECT_EQ(r.header("Content-Length"), "0");
            EXPECT_EQ(r.body, "");
        }
    }
    EXPECT_TRUE(service.running());
}

TEST_F(NativeApi, NumbersTheirMembersCannotHoldAre400AndSetNothing)
{
    const std::string device = firstDevice();
    const std::string profile = "/api/v1/devices/" + device + "/objects/" +
                                std::to_string(objectWithRole(device, ".ISVPL.Profile"));
    const std::string attenuation = "/api/v1/devices/" + device + "/objects/" +
                                    std::to_string(objectWithRole(device, ".Attenuation"));
    // Known values are set first, so the final reads can show that the refused writes left them
    // unchanged.
    ASSERT_EQ(request(port(), "PUT", profile, {}, R"({"Position":2})").status, 200);
    ASSERT_EQ(request(port(), "PUT", attenuation, {}, R"({"Gain":-3.5})").status, 200);
    // 65536 and -1 lie just outside an unsigned 16-bit range and 1e10 far outside it; false is not
    // a number, and 1e39 exceeds the float maximum of about 3.4e38.
    for (const auto& [target, body] : std::vector<std::pair<std::string, std::string>>{
             {profile, R"({"Position":1e10})"},
             {profile, R"({"Position":65536})"},
             {profile, R"({"Position":-1})"},
             {attenuation, R"({"Gain":false})"},
             {attenuation, R"({"Gain":1e39})"}}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(request(port(), "PUT", target, {}, body).status, 400);
    }
    EXPECT_EQ(getJson(port(), profile).at("Position"), 2);
    EXPECT_EQ(getJson(port(), attenuation).at("Gain"), -3.5);
}

// The answer goes out in writes of at most 4096 bytes, each after the one before; a client that does
// not read holds up its own answer only.
TEST_F(NativeApi, ALargeAnswerReadSlowlyArrivesWholeAndHoldsUpNobody)
{
    const std::string target = "/api/v1/devices/" + firstDevice() + "/objects";
    const auto expected = getJson(port(), target);
    Connection slow(port());
    // A 1024-byte receive buffer makes the service's writes to this unread client stall long
    // before the object list is fully sent.
    const int small = 1024;
    ::setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    slow.send(formatRequest("GET", target));
    // While the slow answer is pending, five other requests must still complete.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(request(port(), "GET", "/api/v1/devices").status, 200);

    const auto r = parseResponse(slow.readAll());
    ASSERT_EQ(r.status, 200);
    // Content-Length must equal the bytes actually received, so no write of the answer was lost or
    // repeated.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    const auto objects = json::parse(r.body);
    ASSERT_EQ(objects.size(), expected.size());
    // Roles are compared by position, so the slow answer carries the same objects in the same
    // order as the quick one.
    for (std::size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(objects[i].at("Role"), expected[i].at("Role"));
}

TEST_F(NativeApi, ActuatorWriteReachesTheAmplifierAndItsSubscribedStream)
{
    const std::string device = firstDevice();
    const auto gain = objectWithRole(device, ".Attenuation");
    const std::string object = "/api/v1/devices/" + device + "/objects/" + std::to_string(gain);

    EventStream subscribed(port());
    EventStream bystander(port());
    // The stream's response head repeats its connection id in this header.
    EXPECT_EQ(subscribed.head().header("X-Korvo-Event-Connection-ID"), subscribed.connectionId());
    // The subscription names one event by DefLevel and EventIndex, and the same pair comes back in
    // the event's EventID.
    EXPECT_EQ(subscription(port(), "POST", object + "/subscriptions", subscribed.connectionId(),
                           R"({"DefLevel":1,"EventIndex":1})").status, 200);

    ASSERT_EQ(request(port(), "PUT", object, {}, R"({"Gain":-12.5})").status, 200);
    // Other events are skipped until one named Device.Event arrives; an empty result means none
    // came in time.
    const auto event = subscribed.waitFor([&](const Event& e) { return e.name == "Device.Event"; });
    ASSERT_TRUE(event);
    const auto data = event->json();
    EXPECT_EQ(data.at("ObjectNumber"), gain);
    EXPECT_EQ(data.at("EventID"), json::parse(R"({"DefLevel":1,"EventIndex":1})"));
    EXPECT_EQ(data.at("Data").at("PropertyValue"), -12.5);
    EXPECT_EQ(getJson(port(), object).at("Gain"), -12.5);
    // The second stream never subscribed, so 300 ms of silence is expected on it.
    EXPECT_FALSE(bystander.next(300ms)) << "not subscribed, nothing arrives";

    // Without a named event the stream leaves every event of that object.
    EXPECT_EQ(subscription(port(), "DELETE", object + "/subscriptions", subscribed.connectionId()).status, 200);
    ASSERT_EQ(request(port(), "PUT", object, {}, R"({"Gain":-20})").status, 200);
    // After the unsubscribe, a further gain write must bring no event within 500 ms.
    EXPECT_FALSE(subscribed.next(500ms));
}

TEST_F(NativeApi, DiscoveryWhenAnAmplifierAppearsAndVanishes)
{
    EventStream stream(port());
    // The subscription to the system's device list, with an empty body, is what delivers the
    // DeviceDiscovery events awaited below.
    ASSERT_EQ(subscription(port(), "POST", "/api/v1/system/devices/subscriptions", stream.connectionId(), "{}").status, 200);

    // Kept as fetched, so putting the same object back later removes the newcomer again.
    auto settings = getJson(port(), "/api/v1/components/vesk/settings");
    const auto before = getJson(port(), "/api/v1/devices");
    auto withNewcomer = settings;
    // Adds one simulated amplifier to the extension's settings, which discovery is then expected
    // to report.
    withNewcomer["simulation"]["amplifiers"].push_back({{"serial", "E2E-0001"}, {"model", "KA-408"}, {"name", "Newcomer"}});
    ASSERT_EQ(request(port(), "PUT", "/api/v1/components/vesk/settings", {}, withNewcomer.dump()).status, 200);

    // It appears as an unmanaged device.
    std::string newcomer;
    // Polls up to 100 times, 50 ms apart; the template's devices are all managed, so a device in
    // state unmanaged is taken as the newcomer.
    for (int i = 0; i < 100 && newcomer.empty(); ++i) {
        for (const auto& d : getJson(port(), "/api/v1/devices"))
            if (d.at("State") == "unmanaged") newcomer = d.at("UUID");
        if (newcomer.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(newcomer.empty());
    // Exactly one device more than before the newcomer was added.
    EXPECT_EQ(getJson(port(), "/api/v1/devices").size(), before.size() + 1);

    ASSERT_EQ(request(port(), "PUT", "/api/v1/components/vesk/settings", {}, settings.dump()).status, 200);
    // Discovery events for other devices are skipped until the newcomer's own arrives.
    const auto lost = stream.waitFor([&](const Event& e) {
        return e.name == "DeviceManager.DeviceDiscovery" && e.json().value("UUID", "") == newcomer;
    });
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->json().at("Status"), "lost");
    // The lost device leaves the list, bringing the count back to what it was.
    EXPECT_EQ(getJson(port(), "/api/v1/devices").size(), before.size());
}

TEST_F(NativeApi, SystemPackageDownloadRecallAndHistory)
{
    const auto download = request(port(), "GET", "/api/v1/system");
    ASSERT_EQ(download.status, 200);
    EXPECT_EQ(download.header("Content-Type"), "application/json");
    // ContentType without the hyphen is a second header, separate from Content-Type.
    EXPECT_EQ(download.header("ContentType"), "application/octet-stream");
    EXPECT_EQ(download.header("Content-Disposition"), "attachment; filename = \"Default_v1.0.0.xml\"");
    EXPECT_EQ(download.body.rfind("<?xml", 0), 0u);
    EXPECT_EQ(std::stoul(*download.header("Content-Length")), download.body.size());

    const std::string device = firstDevice();
    // Removing a device from the system unmanages it, leaving four managed.
    ASSERT_EQ(request(port(), "DELETE", "/api/v1/system/devices/" + device).status, 200);
    EXPECT_EQ(getJson(port(), "/api/v1/system/devices").size(), 4u);
    // Back to the state recalled at start-up: the device is managed again.
    EXPECT_EQ(request(port(), "DELETE", "/api/v1/system").status, 200);
    EXPECT_EQ(getJson(port(), "/api/v1/system/devices").size(), 5u);

    ASSERT_EQ(request(port(), "DELETE", "/api/v1/system/devices/" + device).status, 200);
    // Recalling the downloaded package manages all five again.
    EXPECT_EQ(request(port(), "POST", "/api/v1/system", {}, download.body).status, 200);
    EXPECT_EQ(getJson(port(), "/api/v1/system/devices").size(), 5u);
    // Recalled devices are offline until their amplifiers answer again, then in sync.
    for (int i = 0; i < 200 && !allInSync(); ++i) std::this_thread::sleep_for(25ms);
    EXPECT_TRUE(allInSync());
}

TEST_F(NativeApi, ManageAndUnmanageDevices)
{
    const std::string device = firstDevice();
    EventStream stream(port());
    ASSERT_EQ(subscription(port(), "POST", "/api/v1/devices/" + device + "/subscriptions", stream.connectionId(), "{}").status,
              200);

    ASSERT_EQ(request(port(), "DELETE", "/api/v1/system/devices/" + device).status, 200);
    // The removed device stays listed with state unmanaged and shows up among the unmanaged
    // devices.
    EXPECT_EQ(getJson(port(), "/api/v1/system/unmanaged_devices"), json::array({device}));
    EXPECT_EQ(getJson(port(), "/api/v1/devices/" + device).at("State"), "unmanaged");
    auto update = stream.waitFor([](const Event& e) { return e.name == "DeviceManager.DeviceUpdate"; });
    ASSERT_TRUE(update);
    EXPECT_EQ(update->json().at("UUID"), device);

    // Managing a device again posts its id inside a JSON object.
    ASSERT_EQ(request(port(), "POST", "/api/v1/system/devices", {}, json{{"id", device}}.dump()).status, 200);
    EXPECT_EQ(getJson(port(), "/api/v1/system/unmanaged_devices"), json::array());
    EXPECT_TRUE(stream.waitFor([](const Event& e) { return e.name == "DeviceManager.DeviceUpdate"; }));
    // An extra path segment after the device id matches no route.
    EXPECT_EQ(request(port(), "DELETE", "/api/v1/system/devices/" + device + "/x").status, 404);
}

TEST_F(NativeApi, Components)
{
    // Components are listed in this order.
    EXPECT_EQ(getJson(port(), "/api/v1/components"), json::parse(R"(["DeviceLayerImpl","vesk","TVAdaptationLayer"])"));
    // Its loader keeps the user interface's layer: unloading it leaves it loaded and listed.
    EXPECT_EQ(request(port(), "DELETE", "/api/v1/components/TVAdaptationLayer").status, 200);
    EXPECT_EQ(getJson(port(), "/api/v1/components"), json::parse(R"(["DeviceLayerImpl","vesk","TVAdaptationLayer"])"));
    EXPECT_EQ(getJson(port(), "/api/v1/components/TVAdaptationLayer").at("id"), "TVAdaptationLayer");
    const auto vesk = getJson(port(), "/api/v1/components/vesk");
    EXPECT_EQ(vesk.at("id"), "vesk");
    EXPECT_EQ(json::parse(vesk.at("settings").get<std::string>()), getJson(port(), "/api/v1/components/vesk/settings"));
    // settings is an empty string for a component that has none.
    EXPECT_EQ(getJson(port(), "/api/v1/components/DeviceLayerImpl"), json::parse(R"({"id":"DeviceLayerImpl","settings":""})"));
    EXPECT_EQ(request(port(), "PUT", "/api/v1/components/DeviceLayerImpl/settings", {}, R"({"log_level":"info"})").status, 200);
    // The extension refuses settings it cannot read; a component failure is the service's 500.
    EXPECT_EQ(request(port(), "PUT", "/api/v1/components/vesk/settings", {}, "not json").status, 500);
    // Posting a component name as the body loads it; vesk is already loaded and the post still
    // gives 200.
    EXPECT_EQ(request(port(), "POST", "/api/v1/components", {}, "vesk").status, 200);
}

TEST_F(NativeApi, StreamRequestsWithoutAValidConnectionIdentifier)
{
    EventStream stream(port());
    std::string upper = stream.connectionId();
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The id is accepted in upper case inside braces, so case and braces do not matter when it is
    // looked up.
    EXPECT_EQ(subscription(port(), "POST", "/api/v1/devices/subscriptions", "{" + upper + "}", "{}").status, 200);
    // With no id header, or with the header name in lower case, the request is not taken as a
    // stream request and falls to the default handler's 405.
    EXPECT_EQ(request(port(), "POST", "/api/v1/devices/subscriptions", {}, "{}").status, 405);
    EXPECT_EQ(request(port(), "POST", "/api/v1/devices/subscriptions", {{"x-korvo-event-connection-id", stream.connectionId()}},
                      "{}").status,
              405);
    // An unknown id and a GET fall to 405, while a PUT with a valid id reaches the subscription
    // route and is refused with 400.
    EXPECT_EQ(subscription(port(), "POST", "/api/v1/devices/subscriptions", "not-an-id", "{}").status, 405);
    EXPECT_EQ(subscription(port(), "GET", "/api/v1/devices/subscriptions", stream.connectionId()).status, 405);
    EXPECT_EQ(subscription(port(), "PUT", "/api/v1/devices/subscriptions", stream.connectionId(), "{}").status, 400);
    EXPECT_EQ(subscription(port(), "POST", "/api/v1/devices", stream.connectionId(), "{}").status, 404)
        << "no subscriptions segment: an ordinary request, and devices cannot be posted";

    // A stream whose client has gone is no longer found.
    const std::string id = stream.connectionId();
    // Closing the client side lets the service find the stream gone; up to 50 polls, 20 ms apart,
    // wait for the id to stop being recognised and give 405.
    stream.connection().close();
    int status = 0;
    for (int i = 0; i < 50 && status != 405; ++i) {
        status = subscription(port(), "DELETE", "/api/v1/devices/subscriptions", id).status;
        if (status != 405) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 405);
}

// A client that stops reading its stream, and one that vanishes, hold up neither the other streams
// nor the requests.
TEST_F(NativeApi, SlowOrVanishedStreamClientsBlockNobody)
{
    const std::string device = firstDevice();
    const auto gain = objectWithRole(device, ".Attenuation");
    const std::string object = "/api/v1/devices/" + device + "/objects/" + std::to_string(gain);
    const std::string eventBody = R"({"DefLevel":1,"EventIndex":1})";

    EventStream stalled(port());
    // A shrunk receive buffer fills quickly because this stream is never read.
    const int small = 1024;
    ::setsockopt(stalled.connection().fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    EventStream vanishing(port());
    EventStream reader(port());
    // All three streams subscribe to the same event of the same gain object.
    for (auto* s : {&stalled, &vanishing, &reader})
        ASSERT_EQ(subscription(port(), "POST", object + "/subscriptions", s->connectionId(), eventBody).status, 200);
    // Closed after subscribing, so the service still has a subscription for a client that is gone.
    vanishing.connection().close();

    const auto start = std::chrono::steady_clock::now();
    constexpr int writes = 200;
    int received = 0;
    for (int i = 0; i < writes; ++i) {
        // Gains step down by 0.25 from -1.0, e.g. write 4 sets -2.0, so no two writes carry the
        // same value.
        ASSERT_EQ(request(port(), "PUT", object, {}, json{{"Gain", -1.0 - i * 0.25}}.dump()).status, 200);
        while (auto e = reader.next(i + 1 == writes ? 5s : 0ms)) received += e->name == "Device.Event";
    }
    // Events still in flight after the last write are collected until all 200 arrive or 5 s pass
    // without one.
    while (received < writes) {
        auto e = reader.next(5s);
        if (!e) break;
        received += e->name == "Device.Event";
    }
    EXPECT_EQ(received, writes);
    // Staying under 60 s shows the stalled and vanished streams did not hold up the writes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(request(port(), "GET", "/api/v1/devices").status, 200);
}

TEST_F(NativeApi, RecallThatFailsHalfWayAnswers500AndTheHistoryRestoresTheSystem)
{
    // A package whose one component, named nope, cannot be loaded, so the recall fails after it
    // has begun.
    const std::string package =
        R"(<?xml version="1.0" encoding="utf-8"?><Package><Header><Name>Broken</Name><Description>d</Description>)"
        R"(<Version>1</Version><Owner>o</Owner><Timestamp>2026-01-01T00:00:00+0000</Timestamp></Header>)"
        R"(<Dependencies><Components><Component name="nope"><Settings encoding="base64"></Settings></Component>)"
        R"(</Components></Dependencies></Package>)";
    const auto failed = request(port(), "POST", "/api/v1/system", {}, package);
    EXPECT_EQ(failed.status, 500);
    // A failed recall is answered with an empty 500.
    EXPECT_EQ(failed.header("Content-Length"), "0");
    EXPECT_EQ(request(port(), "GET", "/api/v1/devices").status, 200) << "still serving";

    // Deleting the system returns to the state recalled at start-up, with the three components
    // listed again.
    ASSERT_EQ(request(port(), "DELETE", "/api/v1/system").status, 200);
    EXPECT_EQ(getJson(port(), "/api/v1/components"), json::parse(R"(["DeviceLayerImpl","vesk","TVAdaptationLayer"])"));
    for (int i = 0; i < 200 && !allInSync(); ++i) std::this_thread::sleep_for(25ms);
    EXPECT_TRUE(allInSync());
}
