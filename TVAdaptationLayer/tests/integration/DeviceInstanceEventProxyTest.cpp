// The event proxy of a frame or channel on live events of simulated amplifiers, through the real
// device layer and subscription manager.

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier.h"
#include "IDeviceManagerDeviceInstanceActivationEvent.h"
#include "ISubscriptionManager.h"
#include "SimulatedAmplifiers.h"
#include "TVALDeviceInstanceEventProxy.h"
#include "TovaOcaActuatorProperty.h"
#include "TovaOcaStaticSensorProperty.h"

using namespace OCAModel;
using namespace TVAL;
using nlohmann::json;
using TVALTest::Amplifier;
using TVALTest::eventually;

namespace {

// An owner that notes what it hears: a binding's key, "object <ONo>", "updated", "activated".
class RecordingOwner : public ITVALDeviceEventHandler {
public:
    struct Call {
        std::string what;
        std::shared_ptr<OcaPropertyChangedEventData> data;
    };

    void onPropertyChanged(std::shared_ptr<ITovaOcaProperty> property,
                           std::shared_ptr<OcaPropertyChangedEventData> eventData) override
    {
        ASSERT_TRUE(property);
        add({property->getKey(), std::move(eventData)});
    }
    void onObjectEvent(OcaONo objectNumber, std::shared_ptr<OcaPropertyChangedEventData> eventData) override
    {
        add({"object " + std::to_string(objectNumber), std::move(eventData)});
    }
    void onDeviceUpdated() override { add({"updated", nullptr}); }
    void onDeviceInstanceActivated() override { add({"activated", nullptr}); }

    std::vector<Call> calls() const
    {
        std::lock_guard guard(mutex);
        return received;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& call : calls()) result.push_back(call.what);
        return result;
    }
    std::size_t count(const std::string& what) const
    {
        const auto all = names();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), what));
    }
    void forget()
    {
        std::lock_guard guard(mutex);
        received.clear();
    }

private:
    void add(Call call)
    {
        std::lock_guard guard(mutex);
        received.push_back(std::move(call));
    }

    mutable std::mutex mutex;
    std::vector<Call> received;
};

// Activation events as the subscription manager hands them out, to know when one has been delivered.
class ActivationRecorder : public Common::IEventHandler {
public:
    void handleEvent(std::weak_ptr<Common::IEvent> event) override
    {
        if (auto activation = std::dynamic_pointer_cast<Common::IDeviceManagerDeviceInstanceActivationEvent>(event.lock())) {
            std::lock_guard guard(mutex);
            devices.push_back(activation->getDeviceId());
        }
    }
    bool saw(const Common::Identifier& device) const
    {
        std::lock_guard guard(mutex);
        return std::find(devices.begin(), devices.end(), device) != devices.end();
    }

private:
    mutable std::mutex mutex;
    std::vector<Common::Identifier> devices;
};

std::shared_ptr<ITovaOcaProperty> mute(const Amplifier& a, const char* key, int channel = 0)
{
    return TovaOcaActuatorProperty<IOcaBooleanActuator, bool>::create(
        key, "Dev.Channels." + std::to_string(channel) + ".Mute", *a.roles);
}

std::shared_ptr<ITovaOcaProperty> attenuation(const Amplifier& a)
{
    return TovaOcaActuatorProperty<IOcaGain, float>::create("attenuation", "Dev.Channels.0.Attenuation", *a.roles);
}

OcaONo numberOf(const std::shared_ptr<ITovaOcaProperty>& binding)
{
    return binding->getObject().lock()->GetObjectNumber();
}

class EventProxy : public TVALTest::SimulatedAmplifiers {
protected:
    // Starts these amplifiers; the proxy is on the first one's active instance.
    void startWithProxy(const Amplifiers& amplifiers)
    {
        start(amplifiers);
        amp = amplifierOf(amplifiers.front()["serial"].get<std::string>());
        proxy = proxyFor(amp, owner);
    }

    void TearDown() override
    {
        proxy.reset();
        amp = {};
        SimulatedAmplifiers::TearDown();
    }

    std::shared_ptr<TVALDeviceInstanceEventProxy> proxyFor(const Amplifier& a,
                                                           const std::shared_ptr<RecordingOwner>& owner)
    {
        return TVALDeviceInstanceEventProxy::create(a.id(), a.instanceId, owner, Common::currentSubscriptionManager());
    }

    // Writes `value` under the device lock, as a frame's update does.
    static void write(const Amplifier& a, const std::shared_ptr<ITovaOcaProperty>& binding, json value)
    {
        const auto lock = a.lock();
        binding->fromJson(json{{binding->getKey(), std::move(value)}});
    }

    // Object events of one instance arrive in the order of the writes: once the sentinel's change has
    // arrived, every change written before it has too.
    static void writeSentinelAndWait(const Amplifier& a, const std::shared_ptr<ITovaOcaProperty>& sentinel,
                                     const RecordingOwner& owner, float gain)
    {
        const auto before = owner.count(sentinel->getKey());
        write(a, sentinel, gain);
        ASSERT_TRUE(eventually([&] { return owner.count(sentinel->getKey()) > before; }));
    }

    Amplifier amp;
    std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
    std::shared_ptr<TVALDeviceInstanceEventProxy> proxy;
};

}  // namespace

TEST_F(EventProxy, AWriteReachesEveryBindingOnItsObjectInOrderThenTheObjectInterest)
{
    startWithProxy({amplifier("P-1", "KA-P8")});
    const auto first = mute(amp, "mute");
    const auto second = mute(amp, "mute_again");
    const auto other = attenuation(amp);
    const auto fixed = TovaOcaStaticSensorProperty<std::string>::create("frame_type", "vesk");
    {
        const auto lock = amp.lock();
        proxy->subscribeProperty(fixed);  // no object: listed, never matched
        proxy->subscribeProperty(first);
        proxy->subscribeProperty(other);
        proxy->subscribeProperty(second);
        proxy->subscribeObject(numberOf(first));
    }
    write(amp, first, true);
    ASSERT_TRUE(eventually([&] { return owner->calls().size() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing else is to follow

    const auto calls = owner->calls();
    EXPECT_EQ(owner->names(),
              (std::vector<std::string>{"mute", "mute_again", "object " + std::to_string(numberOf(first))}));
    for (const auto& call : calls) {
        SCOPED_TRACE(call.what);
        ASSERT_TRUE(call.data);
        EXPECT_EQ(call.data->EmitterONo, numberOf(first));
        EXPECT_EQ(call.data->ChangeType, OcaPropertyChangeType::CurrentChanged);
        EXPECT_EQ(call.data->PropertyValue, OcaValueHolder{true});
    }
}

TEST_F(EventProxy, UnsubscribingOneBindingLeavesTheOtherInterestsInItsObject)
{
    startWithProxy({amplifier("P-2", "KA-P8")});
    const auto first = mute(amp, "mute");
    const auto second = mute(amp, "mute_again");
    const auto sentinel = attenuation(amp);
    const auto object = "object " + std::to_string(numberOf(first));
    {
        const auto lock = amp.lock();
        proxy->subscribeProperty(first);
        proxy->subscribeProperty(second);
        proxy->subscribeObject(numberOf(first));
        proxy->subscribeProperty(sentinel);
        proxy->unsubscribeProperty(first);
    }
    write(amp, first, true);
    writeSentinelAndWait(amp, sentinel, *owner, -3.0f);
    EXPECT_EQ(owner->names(), (std::vector<std::string>{"mute_again", object, "attenuation"}));

    owner->forget();
    {
        const auto lock = amp.lock();
        proxy->unsubscribeProperty(second);
    }
    write(amp, first, false);
    writeSentinelAndWait(amp, sentinel, *owner, -4.0f);
    EXPECT_EQ(owner->names(), (std::vector<std::string>{object, "attenuation"})) << "the object interest stays";
}

TEST_F(EventProxy, ADroppedProxyReceivesNothing)
{
    startWithProxy({amplifier("P-3", "KA-P8")});
    const auto dropped = std::make_shared<RecordingOwner>();
    auto droppedProxy = proxyFor(amp, dropped);
    const auto binding = mute(amp, "mute");
    const auto sentinel = attenuation(amp);
    {
        const auto lock = amp.lock();
        droppedProxy->subscribeProperty(binding);
        proxy->subscribeProperty(sentinel);
    }
    droppedProxy.reset();  // as a rebuilt frame drops its old proxy, without unsubscribing
    write(amp, binding, true);
    writeSentinelAndWait(amp, sentinel, *owner, -2.0f);
    EXPECT_TRUE(dropped->calls().empty());
}

TEST_F(EventProxy, DeviceUpdatesArriveAndOnlyItsOwnDevicesActivations)
{
    startWithProxy({amplifier("X-1", "KA-M4"), amplifier("Y-1", "KA-M4")});
    for (const std::string serial : {"X-1", "Y-1"}) devices().manageDevice(Common::KorvoIDGenerator::generateDeviceId(serial));
    const auto activations = std::make_shared<ActivationRecorder>();
    {
        const auto lock = amp.lock();
        proxy->subscribeDeviceUpdate();
        proxy->subscribeInstanceActivation();
    }
    // Handlers are called in subscription order: once the recorder has an activation, the proxy has had it.
    Common::currentSubscriptionManager()->subscribe(
        std::make_shared<Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier>(), activations);

    // Y goes away and comes back as a new instance: its activation is not the owner's business.
    const auto y = Common::KorvoIDGenerator::generateDeviceId("Y-1");
    change({amplifier("X-1", "KA-M4"), amplifier("Y-1", "KA-M4", {{"online", false}})});
    ASSERT_TRUE(eventually([&] { return device("Y-1")->getState() == DeviceLayer::DeviceState::Offline; }));
    change({amplifier("X-1", "KA-M4"), amplifier("Y-1", "KA-M4")});
    ASSERT_TRUE(eventually([&] { return activations->saw(y); }));
    EXPECT_EQ(owner->count("activated"), 0u);

    // X does the same: its state changes reach the owner as updates, its new instance as an activation.
    change({amplifier("X-1", "KA-M4", {{"online", false}}), amplifier("Y-1", "KA-M4")});
    ASSERT_TRUE(eventually([&] { return owner->count("updated") > 0; }));
    change({amplifier("X-1", "KA-M4"), amplifier("Y-1", "KA-M4")});
    ASSERT_TRUE(eventually([&] { return activations->saw(amp.id()); }));
    EXPECT_EQ(owner->count("activated"), 1u);
}

// Owners subscribe and unsubscribe bindings, and proxies come and go, while writes raise events on
// the extension's thread; for a bounded number of rounds. Under ThreadSanitizer this is where races
// between the proxy's lists, the subscription manager and delivery show. Events still arrive after.
TEST_F(EventProxy, SubscriptionsChangeWhileEventsFlow)
{
    startWithProxy({amplifier("T-1", "KA-P8")});
    std::vector<std::shared_ptr<ITovaOcaProperty>> bindings;
    for (int channel = 0; channel < 8; ++channel) {
        bindings.push_back(mute(amp, "mute", channel));
        bindings.push_back(mute(amp, "mute_again", channel));
    }

    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            std::mt19937 random(w);
            for (int i = 0; i < 400; ++i) write(amp, bindings[random() % bindings.size()], random() % 2 == 0);
        });
    }
    for (int s = 0; s < 2; ++s) {
        threads.emplace_back([&, s] {
            std::mt19937 random(100 + s);
            for (int i = 0; i < 200; ++i) {
                const auto lock = amp.lock();
                const auto& binding = bindings[random() % bindings.size()];
                switch (random() % 3) {
                case 0: proxy->subscribeProperty(binding); break;
                case 1: proxy->unsubscribeProperty(binding); break;
                default: {
                    // A rebuilt owner: a fresh proxy that is dropped again without unsubscribing.
                    auto passing = proxyFor(amp, owner);
                    passing->subscribeProperty(binding);
                    passing->subscribeObject(numberOf(binding));
                }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();

    const auto sentinel = attenuation(amp);
    {
        const auto lock = amp.lock();
        proxy->subscribeProperty(sentinel);
    }
    writeSentinelAndWait(amp, sentinel, *owner, -1.0f);
}
