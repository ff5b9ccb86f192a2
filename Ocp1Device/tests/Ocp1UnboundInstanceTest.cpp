// Instances that show no device: recalled from a record, virtual, and what their factory makes. The
// proxies answer from the instance's own snapshot, writes change it and are announced as a device
// would announce them, and each object gets the interface of its class or its nearest known ancestor.

#include <algorithm>
#include <gtest/gtest.h>

#include "ExtensionException.h"
#include "OCAModel.h"
#include "Ocp1DeviceRecord.h"
#include "Ocp1DeviceTestSupport.h"
#include "Ocp1InstanceFactory.h"

namespace UnboundTests {

using namespace Ocp1DeviceTest;
using namespace OCAModel;
using Ocp1Device::DeviceInstance;
using Ocp1Device::DeviceRecord;
using Ocp1Device::InstanceFactory;
using DeviceLayer::InstanceState;
using Ocp1::ObjectInfo;
using Ocp1::PropertyValue;


// Object numbers of the root block's members. They must match the member list given to object 100
// in tree() and the cases of the first test.
constexpr OcaONo kGain = 4096;        // a device's own subclass of OcaGain
constexpr OcaONo kMute = 4097;        // an OcaMute
constexpr OcaONo kProfile = 4098;     // a switch with a disabled position
constexpr OcaONo kLevel = 4099;       // a level sensor
constexpr OcaONo kCustom = 4100;      // a worker of a class we do not know
constexpr OcaONo kProprietary = 4101;  // a sensor under a maker's escape
constexpr OcaONo kAgent = 4102;

using Ocp1DeviceTest::object;
using Ocp1DeviceTest::with;

// Builds the stored tree that every test recalls: root block 100 with seven members, followed by
// managers 1, 3 and 5. The recall test indexes entries by position ([1] gain, [3] profile, [8]
// device manager), so inserting an entry before them shifts those indices. The subscription
// manager, object 4, is not listed here; the instance supplies its own.
std::vector<ObjectInfo> tree()
{
    return {
        with(object(100, {1, 1, 3}, 0, "Dev", {kGain, kMute, kProfile, kLevel, kCustom, kProprietary, kAgent}), {3, 1},
             std::uint32_t{1}),
        with(object(kGain, {1, 1, 1, 5, 3}, 100, "Dev.Gain"), {4, 1}, -6.0f, -80.0f, 0.0f),
        object(kMute, {1, 1, 1, 2}, 100, "Dev.Mute"),
        with(with(with(object(kProfile, {1, 1, 1, 4}, 100, "Dev.Profile"), {4, 1}, std::uint16_t{1}, std::uint16_t{0},
                       std::uint16_t{2}),
                  {4, 2}, std::vector<std::string>{"Soft", "Medium", "Hard"}),
             {4, 3}, std::vector<bool>{true, true, false}),
        with(with(object(kLevel, {1, 1, 2, 2}, 100, "Dev.Level"), {4, 1}, -20.0f, -120.0f, 20.0f), {3, 1},
             std::uint8_t{1}),
        object(kCustom, {1, 1, 99}, 100, "Dev.Custom"),
        object(kProprietary, {1, 1, 2, 65535, 0x12, 0x3456, 1}, 100, "Dev.Meter"),
        object(kAgent, {1, 2, 9}, 100, "Dev.Agent"),
        with(with(with(object(1, {1, 3, 1}, 0, "DeviceManager"), {3, 2}, std::string("SN-1")), {3, 3},
                  Ocp1::ModelDescription{"Maker", "FA-1", "1.0"}),
             {3, 4}, std::string("Rack 1")),
        with(object(3, {1, 3, 3}, 0, "FirmwareManager"), {3, 1}, std::vector<Ocp1::Version>{{2, 1, 7, 6}}),
        with(object(5, {1, 3, 5}, 0, "PowerManager"), {3, 1}, std::uint8_t{1}),
    };
}

// Wraps a tree in a placeholder record under serial "SN-1" and model "FA-1". A recalled instance
// takes this serial as its descriptor, and a record with another serial makes matches() false.
DeviceRecord record(std::vector<ObjectInfo> objects = tree())
{
    return {"SN-1", "FA-1", DeviceInstance::Kind::Placeholder, std::move(objects)};
}

// Looks an object up by number only, locks the weak pointer the device returns and downcasts it.
// The result is null when the object lacks the requested interface, while an unknown number throws
// ObjectNotFoundException.
template <class Interface = IOcaRoot>
std::shared_ptr<Interface> get(IOcaDevice& device, OcaONo ono)
{
    return std::dynamic_pointer_cast<Interface>(device.GetOcaObject({ono, {}, 0}).lock());
}

// Each test gets its own host queue. Instances post their notifications there, so tests call
// drain() before inspecting handlers.
class UnboundInstance : public ::testing::Test {
protected:
    // Stops the queue after each test, before gtest destroys the fixture's handlers and queue.
    void TearDown() override { host_->stop(); }

    // A placeholder instance recalled from a record of the given tree, bound to this fixture's
    // host queue.
    std::shared_ptr<DeviceInstance> recalled(std::vector<ObjectInfo> objects = tree())
    {
        return DeviceInstance::createFrom(record(std::move(objects)), options());
    }

    // Only the host is set; every other option keeps its default.
    Ocp1Device::InstanceOptions options()
    {
        Ocp1Device::InstanceOptions options;
        options.host = host_;
        return options;
    }

    // Subscribes to property changes of one emitter through the instance's own subscription
    // manager. The handler is also kept in handlers_, so it stays alive for the whole test even
    // when the caller drops its copy. EXPECT_EQ is used because gtest's ASSERT macros cannot
    // appear in a function returning a value.
    std::shared_ptr<RecordingHandler> subscribe(IOcaDevice& device, OcaONo emitter, OcaBlob context = {})
    {
        auto handler = std::make_shared<RecordingHandler>();
        EXPECT_EQ(get<IOcaSubscriptionManager>(device, SubscriptionManagerONo)
                      ->AddSubscription({emitter, propertyChangedEventID()}, handler, std::move(context)),
                  OcaStatusCode::OK);
        handlers_.push_back(handler);
        return handler;
    }

    // Created anew for each test.
    std::shared_ptr<Ocp1Device::HostQueue> host_ = Ocp1Device::HostQueue::create("test-host");
    // Strong references to every handler subscribed through subscribe().
    std::vector<std::shared_ptr<RecordingHandler>> handlers_;
};


// Each object must implement the interface of its class, or of the nearest class the catalog
// knows. kCustom's class {1,1,99} is unknown and so falls back to a plain worker, not an actuator.
// kProprietary's class continues past the sensor branch through the escape and is still served as
// a sensor.
TEST_F(UnboundInstance, EachObjectGetsTheInterfaceOfItsClassOrNearestKnownAncestor)
{
    auto instance = recalled();
    // what feeds SCOPED_TRACE, so a failure names the case it occurred in.
    struct Case {
        OcaONo ono;
        const char* what;
        std::function<bool(IOcaRoot&)> is;
    };
    const std::vector<Case> cases{
        {100, "block", [](IOcaRoot& o) { return dynamic_cast<IOcaBlock*>(&o) != nullptr; }},
        {kGain, "gain", [](IOcaRoot& o) { return dynamic_cast<IOcaGain*>(&o) != nullptr; }},
        {kMute, "boolean actuator", [](IOcaRoot& o) { return dynamic_cast<IOcaBooleanActuator*>(&o) != nullptr; }},
        {kProfile, "switch", [](IOcaRoot& o) { return dynamic_cast<IOcaSwitch*>(&o) != nullptr; }},
        {kLevel, "level sensor", [](IOcaRoot& o) { return dynamic_cast<IOcaLevelSensor*>(&o) != nullptr; }},
        {kCustom, "worker, no actuator",
         [](IOcaRoot& o) { return dynamic_cast<IOcaWorker*>(&o) && !dynamic_cast<IOcaActuator*>(&o); }},
        {kProprietary, "sensor", [](IOcaRoot& o) { return dynamic_cast<IOcaSensor*>(&o) != nullptr; }},
        {kAgent, "agent", [](IOcaRoot& o) { return dynamic_cast<IOcaAgent*>(&o) != nullptr; }},
        {1, "device manager", [](IOcaRoot& o) { return dynamic_cast<IOcaDeviceManager*>(&o) != nullptr; }},
        {3, "firmware manager", [](IOcaRoot& o) { return dynamic_cast<IOcaFirmwareManager*>(&o) != nullptr; }},
        {5, "power manager", [](IOcaRoot& o) { return dynamic_cast<IOcaPowerManager*>(&o) != nullptr; }},
        // Not listed by this device, and still there: the instance's own.
        {4, "subscription manager", [](IOcaRoot& o) { return dynamic_cast<IOcaSubscriptionManager*>(&o) != nullptr; }},
    };
    // ASSERT_TRUE ends the test on a missing object, since the next lines dereference it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto found = get(*instance, c.ono);
        ASSERT_TRUE(found);
        EXPECT_TRUE(c.is(*found));
        EXPECT_EQ(found->GetObjectNumber(), c.ono);
    }
    // The proxy is served as a gain but reports the class ID stored in the tree, not that of the
    // ancestor it was built from.
    EXPECT_EQ(get(*instance, kGain)->GetClassID(), (OcaClassID{1, 1, 1, 5, 3})) << "the device's own class";
    // An unknown number throws rather than returning an empty weak pointer.
    EXPECT_THROW(instance->GetOcaObject({4200, {}, 0}), IOcaDevice::ObjectNotFoundException);
    // Two lookups yield the same shared pointer, so the instance caches one proxy per object.
    EXPECT_EQ(get(*instance, kGain), get(*instance, kGain)) << "one proxy per object";
}

TEST_F(UnboundInstance, ReadsAnswerFromTheStoredTree)
{
    auto instance = recalled();
    // A recalled record keeps the placeholder kind and is Offline, since no device is behind it.
    EXPECT_EQ(instance->kind(), DeviceInstance::Kind::Placeholder);
    EXPECT_EQ(instance->currentState(), InstanceState::Offline);
    EXPECT_EQ(instance->getDescriptor(), "SN-1");

    // GetGain fills the value and both limits from the stored {4,1} entry: -6, -80 and 0.
    float gain{}, lo{}, hi{};
    EXPECT_EQ(get<IOcaGain>(*instance, kGain)->GetGain(gain, lo, hi), OcaStatusCode::OK);
    EXPECT_EQ(std::tuple(gain, lo, hi), std::tuple(-6.0f, -80.0f, 0.0f));
    std::string role;
    EXPECT_EQ(get(*instance, kGain)->GetRole(role), OcaStatusCode::OK);
    EXPECT_EQ(role, "Dev.Gain");
    // The owner is the parent number given to the object in the tree, here 100.
    OcaONo owner = 0;
    EXPECT_EQ(get<IOcaWorker>(*instance, kGain)->GetOwner(owner), OcaStatusCode::OK);
    EXPECT_EQ(owner, 100u);
    auto root = get<IOcaBlock>(*instance, 100);
    std::vector<OcaObjectIdentification> members;
    // The members follow the root's list order, so members[0] is kGain with its own class ID.
    EXPECT_EQ(root->GetMembers(members), OcaStatusCode::OK);
    ASSERT_EQ(members.size(), 7u);
    EXPECT_EQ(members[0], OcaObjectIdentification(kGain, {1, 1, 1, 5, 3}, 2));
    // The block type comes from the root's stored {3,1} value, 1.
    EXPECT_EQ(root->GetType(), 1u);

    // The flags are {true, true, false}, so position 2 is disabled. Position 3 lies past the three
    // names and is refused as out of range.
    auto profile = get<IOcaSwitch>(*instance, kProfile);
    bool enabled = true;
    EXPECT_EQ(profile->GetPositionEnabled(2, enabled), OcaStatusCode::OK) << "told from the list of flags";
    EXPECT_FALSE(enabled);
    EXPECT_EQ(profile->GetPositionEnabled(3, enabled), OcaStatusCode::ParameterOutOfRange);

    auto manager = get<IOcaDeviceManager>(*instance, 1);
    OcaModelDescription model;
    EXPECT_EQ(manager->GetModelDescription(model), OcaStatusCode::OK);
    EXPECT_EQ(model, OcaModelDescription("Maker", "FA-1", "1.0"));
    std::vector<OcaManagerDescriptor> managers;
    // Built from the tree's objects 1, 3 and 5, using their roles and class IDs. Object 4 is not
    // in the tree, so it is not listed.
    EXPECT_EQ(manager->GetManagers(managers), OcaStatusCode::OK) << "told from the tree";
    EXPECT_EQ(managers, (std::vector<OcaManagerDescriptor>{{1, "DeviceManager", {1, 3, 1}, 2},
                                                             {3, "FirmwareManager", {1, 3, 3}, 2},
                                                             {5, "PowerManager", {1, 3, 5}, 2}}));
    std::vector<OcaVersion> versions;
    EXPECT_EQ(get<IOcaFirmwareManager>(*instance, 3)->GetComponentVersions(versions), OcaStatusCode::OK);
    // The stored entry holds four numbers and no name, yet the reading carries one.
    EXPECT_EQ(versions, (std::vector<OcaVersion>{{2, 1, 7, 6, "Component 6"}}));

    // What only the device could tell: never fetched, so not known.
    std::string label;
    // These values were never stored. Reads of them, and Lock, answer DeviceError instead of
    // inventing a value.
    EXPECT_EQ(get<IOcaWorker>(*instance, kGain)->GetLabel(label), OcaStatusCode::DeviceError);
    bool muted = false;
    EXPECT_EQ(get<IOcaBooleanActuator>(*instance, kMute)->GetSetting(muted), OcaStatusCode::DeviceError);
    EXPECT_EQ(get(*instance, kGain)->Lock(), OcaStatusCode::DeviceError);
}

TEST_F(UnboundInstance, WritesChangeTheTreeAndAreAnnouncedOnTheHostQueueAsADeviceWould)
{
    auto instance = recalled();
    // Subscribed first and set to throw, to show that its exception neither stops delivery to the
    // later gain handler nor costs it its own call.
    auto throwing = subscribe(*instance, kGain);
    throwing->throws = true;
    // The context {7,7} must come back with each delivery to this handler.
    auto gainHandler = subscribe(*instance, kGain, {7, 7});
    auto profileHandler = subscribe(*instance, kProfile);
    auto gain = get<IOcaGain>(*instance, kGain);
    auto profile = get<IOcaSwitch>(*instance, kProfile);

    // Changes -6 to -10, which queues one event. The repeat changes nothing, and 3.0 is refused
    // because it exceeds the stored maximum of 0.
    EXPECT_EQ(gain->SetGain(-10.0f), OcaStatusCode::OK);
    EXPECT_EQ(gain->SetGain(-10.0f), OcaStatusCode::OK) << "no change: no event";
    EXPECT_EQ(gain->SetGain(3.0f), OcaStatusCode::ParameterOutOfRange) << "above the maximum the tree gives";
    // Position 2 is flagged false in the stored list. Position 0 differs from the current position
    // 1, so it is accepted and announced.
    EXPECT_EQ(profile->SetPosition(2), OcaStatusCode::ParameterOutOfRange) << "a disabled position";
    EXPECT_EQ(profile->SetPosition(0), OcaStatusCode::OK);
    EXPECT_EQ(get<IOcaWorker>(*instance, kGain)->SetLabel(std::string("\xFF")), OcaStatusCode::ParameterError)
        << "a text a device could not be sent";
    // Delivery happens on the host queue, so every check of the handlers comes after drain().
    host_->drain();

    const auto received = gainHandler->received();
    // Exactly one event: the repeated write and the refused writes announce nothing.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].data->EmitterONo, kGain);
    EXPECT_EQ(received[0].data->PropertyID, OcaPropertyID(4, 1));
    EXPECT_EQ(received[0].data->PropertyValue, OcaValueHolder(-10.0f));
    EXPECT_EQ(received[0].data->ChangeType, OcaPropertyChangeType::CurrentChanged);
    EXPECT_EQ(received[0].context, (OcaBlob{7, 7}));
    // Handlers run on the host queue's thread, never on the thread that wrote.
    EXPECT_NE(received[0].thread, std::this_thread::get_id()) << "handlers never run on the writer's thread";
    EXPECT_EQ(throwing->received().size(), 1u);
    ASSERT_EQ(profileHandler->received().size(), 1u);
    EXPECT_EQ(profileHandler->received()[0].data->PropertyValue, OcaValueHolder(std::uint16_t{0}));

    float value{}, lo{}, hi{};
    EXPECT_EQ(gain->GetGain(value, lo, hi), OcaStatusCode::OK);
    EXPECT_EQ(value, -10.0f);
    // The same instance stores what it now shows.
    const auto stored = DeviceRecord::parse(instance->store());
    // store() serializes the current values, so the written gain appears among the parsed
    // settings.
    ASSERT_TRUE(stored);
    const auto settings = DeviceRecord::settingsOf(stored->tree);
    const auto storedGain = std::find_if(settings.begin(), settings.end(), [](const auto& s) { return s.ono == kGain; });
    ASSERT_NE(storedGain, settings.end());
    EXPECT_EQ(storedGain->value, PropertyValue(-10.0f));
}

TEST_F(UnboundInstance, SubscriptionsNeedALiveHandlerAndAnObjectOfTheDevice)
{
    auto instance = recalled();
    auto manager = get<IOcaSubscriptionManager>(*instance, SubscriptionManagerONo);
    auto handler = std::make_shared<RecordingHandler>();
    // 4200 is not an object of the instance, so the subscription is refused with BadONo.
    EXPECT_EQ(manager->AddSubscription({4200, propertyChangedEventID()}, handler, {}), OcaStatusCode::BadONo);
    // An empty weak pointer is refused with ParameterError.
    EXPECT_EQ(manager->AddSubscription({kGain, propertyChangedEventID()}, std::weak_ptr<IOcaEventHandler>(), {}),
              OcaStatusCode::ParameterError);

    // Subscribing the same handler to the same event again replaces the first subscription, so the
    // later context {2} wins and one write is delivered once.
    ASSERT_EQ(manager->AddSubscription({kGain, propertyChangedEventID()}, handler, {1}), OcaStatusCode::OK);
    ASSERT_EQ(manager->AddSubscription({kGain, propertyChangedEventID()}, handler, {2}), OcaStatusCode::OK);
    get<IOcaGain>(*instance, kGain)->SetGain(-1.0f);
    host_->drain();
    ASSERT_EQ(handler->received().size(), 1u) << "subscribed twice, told once";
    EXPECT_EQ(handler->received()[0].context, OcaBlob{2}) << "with the later context";

    // After removal, the next write leaves the count at 1.
    EXPECT_EQ(manager->RemoveSubscription({kGain, propertyChangedEventID()}, handler), OcaStatusCode::OK);
    get<IOcaGain>(*instance, kGain)->SetGain(-2.0f);
    host_->drain();
    EXPECT_EQ(handler->received().size(), 1u);
}

TEST_F(UnboundInstance, RecallAppliesAStoredRecordsSettingsAndRefusesOtherBytes)
{
    auto instance = recalled();
    auto other = recalled();
    // Two instances recalled from identical records match each other.
    EXPECT_TRUE(instance->matches(other.get()));
    // Subscribes to the device manager so that the name change is announced.
    auto handler = subscribe(*instance, 1);

    auto changed = tree();
    // Properties are stored in the order with() added them, innermost first. Index 0 is {4,1} on
    // the gain and profile; index 2 is {3,4} on the device manager.
    changed[1].properties[0].second.value = -30.0f;                        // the gain
    changed[3].properties[0].second.value = std::uint16_t{0};              // the profile
    changed[8].properties[2].second.value = std::string("Rack 2");         // the device's name
    changed.push_back(with(object(4300, {1, 1, 1, 5}, 100, "Dev.Gone"), {4, 1}, -1.0f));  // not in the instance
    // recall() takes a record's bytes and applies its values to the objects the instance already
    // has.
    instance->recall(record(changed).bytes());
    host_->drain();

    float gain{}, lo{}, hi{};
    get<IOcaGain>(*instance, kGain)->GetGain(gain, lo, hi);
    EXPECT_EQ(gain, -30.0f);
    OcaPositionNumber position{9}, first{}, last{};
    get<IOcaSwitch>(*instance, kProfile)->GetPosition(position, first, last);
    EXPECT_EQ(position, 0);
    std::string name;
    get<IOcaDeviceManager>(*instance, 1)->GetDeviceName(name);
    EXPECT_EQ(name, "Rack 2");
    // Only the name changed on object 1, so the handler receives exactly that one event.
    ASSERT_EQ(handler->received().size(), 1u);
    EXPECT_EQ(handler->received()[0].data->PropertyValue, OcaValueHolder(std::string("Rack 2")));
    // Entries for objects the instance lacks are ignored.
    EXPECT_THROW(instance->GetOcaObject({4300, {}, 0}), IOcaDevice::ObjectNotFoundException)
        << "a recall brings values, not objects";

    // matches() compares settings as well as identity. Copying one instance's stored bytes into
    // the other makes them match again.
    EXPECT_FALSE(instance->matches(other.get())) << "the settings differ now";
    other->recall(instance->store());
    EXPECT_TRUE(instance->matches(other.get()));
    // The same settings under serial "SN-2" do not match.
    auto stranger = DeviceInstance::createFrom({"SN-2", "FA-1", DeviceInstance::Kind::Placeholder, changed}, options());
    EXPECT_FALSE(instance->matches(stranger.get())) << "another device";

    // Bytes that are not a record, and empty bytes, both throw ExtensionException.
    EXPECT_THROW(instance->recall({'{', '}'}), Common::ExtensionException);
    EXPECT_THROW(instance->recall({}), Common::ExtensionException);
}

TEST_F(UnboundInstance, VirtualInstancesHaveTheirOwnDescriptorAndTreeCopied)
{
    // Two virtual instances from one template each get a distinct descriptor starting with
    // "VIRTUAL_".
    auto first = DeviceInstance::createVirtual("FA-1", tree(), options());
    auto second = DeviceInstance::createVirtual("FA-1", tree(), options());
    EXPECT_TRUE(first->getDescriptor().starts_with("VIRTUAL_"));
    EXPECT_NE(first->getDescriptor(), second->getDescriptor());
    EXPECT_EQ(first->kind(), DeviceInstance::Kind::Virtual);
    EXPECT_EQ(first->getState(), InstanceState::Virtual);
    std::string serial = "unset";
    // The serial reads as empty, not the template's "SN-1".
    EXPECT_EQ(get<IOcaDeviceManager>(*first, 1)->GetSerialNumber(serial), OcaStatusCode::OK);
    EXPECT_EQ(serial, "") << "the template device's serial is not the virtual device's";

    // The write on first leaves second at -6, so each instance copies the template rather than
    // sharing it.
    EXPECT_EQ(get<IOcaGain>(*first, kGain)->SetGain(-40.0f), OcaStatusCode::OK);
    float gain{}, lo{}, hi{};
    get<IOcaGain>(*second, kGain)->GetGain(gain, lo, hi);
    EXPECT_EQ(gain, -6.0f) << "each virtual instance has a tree of its own";

    // An empty template still yields root block 100, but no device manager 1.
    auto bare = DeviceInstance::createVirtual("FA-1", {}, options());
    EXPECT_TRUE(get<IOcaBlock>(*bare, 100)) << "without a template: the root block";
    EXPECT_THROW(bare->GetOcaObject({1, {}, 0}), IOcaDevice::ObjectNotFoundException);

    // A record of a virtual device brings it back virtual, under its descriptor.
    auto recalled = DeviceInstance::createFrom(*DeviceRecord::parse(first->store()), options());
    // A recalled virtual record keeps its kind and descriptor and matches the instance it was
    // stored from.
    EXPECT_EQ(recalled->kind(), DeviceInstance::Kind::Virtual);
    EXPECT_EQ(recalled->getDescriptor(), first->getDescriptor());
    EXPECT_TRUE(recalled->matches(first.get()));
}

TEST_F(UnboundInstance, TheFactoryBuildsWhatTheAnnouncementScopeNames)
{
    InstanceFactory factory("FA-1", options());
    EXPECT_EQ(factory.getTypeId(), "FA-1");
    // The template serves instances created outside any announcement scope.
    factory.setTemplate(tree());

    // createInstance() returns a base pointer, so it is cast to reach kind() and the objects.
    auto alone = std::dynamic_pointer_cast<DeviceInstance>(factory.createInstance());
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->kind(), DeviceInstance::Kind::Virtual) << "asked outside an announcement";
    EXPECT_TRUE(get<IOcaGain>(*alone, kGain)) << "over the model's template";

    const auto recorded = record();
    {
        // Within a scope, the first instance is a placeholder built from the scope's record, and
        // created() returns it.
        InstanceFactory::AnnouncementScope scope(recorded);
        auto made = std::dynamic_pointer_cast<DeviceInstance>(factory.createInstance());
        ASSERT_TRUE(made);
        EXPECT_EQ(made, scope.created());
        EXPECT_EQ(made->kind(), DeviceInstance::Kind::Placeholder);
        EXPECT_EQ(made->getDescriptor(), "SN-1");
        // A second instance in the same scope is virtual.
        auto again = std::dynamic_pointer_cast<DeviceInstance>(factory.createInstance());
        EXPECT_EQ(again->kind(), DeviceInstance::Kind::Virtual) << "a second instance in one announcement";
        {
            // A nested scope with the same record makes its own placeholder. After it closes, the
            // outer scope still reports its own instance.
            InstanceFactory::AnnouncementScope inner(recorded);
            EXPECT_EQ(std::dynamic_pointer_cast<DeviceInstance>(factory.createInstance())->kind(),
                      DeviceInstance::Kind::Placeholder);
        }
        EXPECT_EQ(scope.created(), made) << "scopes nest";
    }

    // A device known as another model keeps its identity and tree, under this factory's type.
    InstanceFactory other("FA-2", options());
    // This scope lasts until the test ends. The FA-2 factory keeps the record's descriptor and
    // tree but reports its own type.
    InstanceFactory::AnnouncementScope scope(recorded);
    auto made = std::dynamic_pointer_cast<DeviceInstance>(other.createInstance());
    EXPECT_EQ(made->getDescriptor(), "SN-1");
    EXPECT_EQ(made->typeId(), "FA-2");
    EXPECT_TRUE(get<IOcaGain>(*made, kGain));
}

}  // namespace UnboundTests
