// Property bindings of the adaptation layer on a fleet of simulated amplifiers, in the backend as the
// service composes it. Every amplifier gets the bindings a frame and its channels make; then, for a
// fixed time each, with the given number of threads going round the fleet:
//  1. reads: every binding of one amplifier read (toJson) under its device lock, as a frame's JSON is;
//  2. writes: one actuator binding written (fromJson) under its device lock, as a PUT does;
//  3. the same writes while every binding is subscribed through the event proxy of its frame or
//     channel, as they subscribe: the calls the proxies make on their owners are counted too.
// Reads and writes are also made as bare AES70 calls on the same objects under the same locks, in the
// same invocation: the baseline the binding layer's cost is measured against.
//
//   build/bench/PropertyBindingBench [amplifiers=200] [seconds per phase=3] [threads=2]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "BackendComposition.h"
#include "DeviceState.h"
#include "ExtensionComponentLoader.h"
#include "IDeviceComponent.h"
#include "IDeviceLayer.h"
#include "IProjectManager.h"
#include "KorvoBackend.h"
#include "KorvoIDGenerator.h"
#include "Logger.h"
#include "OCAModel.h"
#include "RoleToOcaObjectIDLookupCache.h"
#include "TVALDeviceInstanceEventProxy.h"
#include "TovaOcaActuatorProperty.h"
#include "TovaOcaPropertyAccess.h"
#include "TovaOcaSensorProperty.h"
#include "TovaOcaStaticSensorProperty.h"
#include "TovaOcaStatusSensorProperty.h"
#include "VeskExtension.h"

namespace {

using namespace OCAModel;
using namespace TVAL;
using Clock = std::chrono::steady_clock;

// A write the bench makes: through a binding, and the same change as a bare AES70 call.
struct Write {
    std::shared_ptr<ITovaOcaProperty> binding;
    std::function<nlohmann::json(unsigned)> value;       // the i-th value written through the binding
    std::function<OcaStatus(IOcaRoot&, unsigned)> bare;  // the same change by the object's setter
};

struct Amplifier {
    std::shared_ptr<Common::IDevice> device;
    Common::Identifier instanceId{};
    std::vector<std::shared_ptr<ITovaOcaProperty>> bindings;
    // The bindings of the frame, then of each channel: each of them subscribes through a proxy of its own.
    std::vector<std::vector<std::shared_ptr<ITovaOcaProperty>>> owners;
    std::vector<Write> writes;
    std::vector<std::shared_ptr<TVALDeviceInstanceEventProxy>> proxies;
};

template <class Interface, class T>
std::shared_ptr<ITovaOcaProperty> actuator(const char* key, const std::string& role,
                                           const Common::DeviceUtils::RoleToOcaObjectIDLookupCache& roles)
{
    return TovaOcaActuatorProperty<Interface, T>::create(key, role, roles);
}

template <class Interface, class T>
std::shared_ptr<ITovaOcaProperty> sensor(const char* key, const std::string& role,
                                         const Common::DeviceUtils::RoleToOcaObjectIDLookupCache& roles)
{
    return TovaOcaSensorProperty<Interface, T>::create(key, role, roles);
}

// The bindings of a frame and its channels (fixed facts and the name and channel list aside).
void bind(Amplifier& a, Common::IDeviceInstance& instance, int channels)
{
    const auto roles = Common::DeviceUtils::RoleToOcaObjectIDLookupCache::Create(instance);
    auto* b = &a.owners.emplace_back();
    b->push_back(TovaOcaActuatorProperty<IOcaPowerManager, std::uint8_t>::create(
        "power_status", TovaOcaProperty::objectOf(instance, powerManagerIdentification())));
    b->push_back(TovaOcaStaticSensorProperty<std::string>::create("frame_type", "vesk"));
    b->push_back(sensor<IOcaUint8Sensor, std::uint8_t>("temperature_psm", "Dev.PSU.Status.TempLevel", *roles));
    b->push_back(sensor<IOcaUint8Sensor, std::uint8_t>("temperature_slot", "Dev.Status.TempLevel", *roles));
    b->push_back(TovaOcaStatusSensorProperty::create("mon_frame_status", "Dev.Status.Status", *roles));
    b->push_back(sensor<IOcaStringSensor, std::string>("mon_frame_reason", "Dev.Status.StatusReason", *roles));
    b->push_back(actuator<IOcaBooleanActuator, bool>("selected", "Dev.Selected", *roles));
    for (int n = 0; n < channels; ++n) {
        const auto p = "Dev.Channels." + std::to_string(n);
        b = &a.owners.emplace_back();
        const auto mute = actuator<IOcaBooleanActuator, bool>("mute", p + ".Mute", *roles);
        const auto attenuation = actuator<IOcaGain, float>("attenuation", p + ".Attenuation", *roles);
        const auto profile = actuator<IOcaSwitch, std::uint16_t>("profile", p + ".ISVPL.Profile", *roles);
        const auto frequency = actuator<IOcaFloat32Actuator, float>("t1_frequency", p + ".LoadPilot.Low.Frequency", *roles);
        const auto label = actuator<IOcaStringActuator, std::string>("name", p + ".Label", *roles);
        b->insert(b->end(), {mute, attenuation, profile, frequency, label});
        b->push_back(sensor<IOcaLevelSensor, float>("gain", p + ".AmpGain", *roles));
        b->push_back(TovaOcaStatusSensorProperty::create("mon_amp_status", p + ".Status.Status", *roles));
        b->push_back(sensor<IOcaStringSensor, std::string>("mon_amp_reason", p + ".Status.StatusReason", *roles));
        b->push_back(sensor<IOcaUint8Sensor, std::uint8_t>("temperature", p + ".Status.TempLevel", *roles));
        b->push_back(sensor<IOcaBooleanSensor, bool>("bridged", p + ".Bridged", *roles));
        b->push_back(sensor<IOcaFloat32Sensor, float>("isvpl", p + ".ISVPL.Threshold", *roles));
        b->push_back(sensor<IOcaUint64Sensor, std::uint64_t>("last_calibration", p + ".LoadPilot.LastCalibrationTime", *roles));

        // Each write changes the value, so that a subscribed owner hears every one.
        a.writes.push_back({mute, [](unsigned i) { return nlohmann::json(i % 2 == 0); },
                            [](IOcaRoot& o, unsigned i) { return dynamic_cast<IOcaBooleanActuator&>(o).SetSetting(i % 2 == 0); }});
        a.writes.push_back({attenuation, [](unsigned i) { return nlohmann::json(-1.0 - i % 2); },
                            [](IOcaRoot& o, unsigned i) { return dynamic_cast<IOcaGain&>(o).SetGain(-1.0f - i % 2); }});
        a.writes.push_back({profile, [](unsigned i) { return nlohmann::json(std::to_string(i % 3)); },
                            [](IOcaRoot& o, unsigned i) {
                                return dynamic_cast<IOcaSwitch&>(o).SetPosition(static_cast<std::uint16_t>(i % 3));
                            }});
        a.writes.push_back({frequency, [](unsigned i) { return nlohmann::json(20.0 + i % 2); },
                            [](IOcaRoot& o, unsigned i) {
                                return dynamic_cast<IOcaFloat32Actuator&>(o).SetSetting(20.0f + i % 2);
                            }});
    }
    for (const auto& owner : a.owners) a.bindings.insert(a.bindings.end(), owner.begin(), owner.end());
}

// A bare read of the object behind a binding: the getter its binding calls, nothing else.
template <class Interface>
bool readAs(IOcaRoot& object, OcaStatus& status)
{
    auto* typed = dynamic_cast<Interface*>(&object);
    if (typed == nullptr) return false;
    typename TovaOcaPropertyAccess<Interface>::Value value{};
    status = TovaOcaPropertyAccess<Interface>::get(*typed, value);
    return true;
}

OcaStatus bareRead(IOcaRoot& object)
{
    OcaStatus status = OcaStatusCode::NotImplemented;
    (readAs<IOcaBooleanActuator>(object, status) || readAs<IOcaGain>(object, status) ||
     readAs<IOcaSwitch>(object, status) || readAs<IOcaFloat32Actuator>(object, status) ||
     readAs<IOcaStringActuator>(object, status) || readAs<IOcaPowerManager>(object, status) ||
     readAs<IOcaUint8Sensor>(object, status) || readAs<IOcaLevelSensor>(object, status) ||
     readAs<IOcaFloat32Sensor>(object, status) || readAs<IOcaUint64Sensor>(object, status) ||
     readAs<IOcaBooleanSensor>(object, status) || readAs<IOcaStringSensor>(object, status));
    return status;
}

// Counts what the proxies hand to their owners.
class CountingOwner : public ITVALDeviceEventHandler {
public:
    void onPropertyChanged(std::shared_ptr<ITovaOcaProperty>, std::shared_ptr<OcaPropertyChangedEventData>) override
    {
        changes.fetch_add(1, std::memory_order_relaxed);
    }
    void onObjectEvent(OcaONo, std::shared_ptr<OcaPropertyChangedEventData>) override {}
    void onDeviceUpdated() override {}
    void onDeviceInstanceActivated() override {}
    std::atomic<std::uint64_t> changes{0};
};

// Runs `step(amplifier, round)` on `threads` threads round the fleet for `seconds`; steps per second.
double perSecond(std::vector<Amplifier>& fleet, int threads, double seconds,
                 const std::function<std::uint64_t(Amplifier&, unsigned)>& step)
{
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> done{0};
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::uint64_t count = 0;
            for (unsigned round = static_cast<unsigned>(t); !stop.load(std::memory_order_relaxed); round += threads) {
                count += step(fleet[round % fleet.size()], round / static_cast<unsigned>(fleet.size()));
            }
            done.fetch_add(count);
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& worker : workers) worker.join();
    return static_cast<double>(done.load()) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int amplifiers = argc > 1 ? std::atoi(argv[1]) : 200;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 2;
    constexpr int channels = 8;

    const auto home = std::filesystem::temp_directory_path() / ("korvo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    Common::setLogLevel(Common::LogLevel::Warning);

    auto world = nlohmann::json::array();
    for (int i = 0; i < amplifiers; ++i) world.push_back({{"serial", "PB-" + std::to_string(i)}, {"model", "KA-M8"}});
    const auto settings =
        nlohmann::json{{"network", "127.0.0.1"}, {"simulation", {{"drift", false}, {"amplifiers", world}}}}.dump();

    VeskExtension::resetSimulatedNetwork();
    auto backend = Common::createServiceBackend();
    auto& projects = *backend->getProjectManager();
    projects.registerComponentLoader(
        VeskExtension::ComponentName,
        std::make_shared<Common::ExtensionComponentLoader>([] { return VeskExtension::Instance(); },
                                                           [](std::shared_ptr<Common::IExtension>) {}));
    auto vesk = projects.getComponent(VeskExtension::ComponentName);
    auto& extension = dynamic_cast<Common::IDeviceComponent&>(*vesk);
    extension.restoreSettings({settings.begin(), settings.end()});
    extension.restoreDevices(backend->getDeviceComponentHost(), {});

    auto& devices = backend->getDeviceLayer()->getDeviceManager();
    std::vector<Amplifier> fleet(static_cast<std::size_t>(amplifiers));
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    for (int i = 0; i < amplifiers; ++i) {
        const auto id = Common::KorvoIDGenerator::generateDeviceId("PB-" + std::to_string(i));
        for (;;) {
            auto device = devices.findDevice(id).lock();
            if (device && device->getState() == DeviceLayer::DeviceState::InSync) {
                fleet[i].device = device;
                break;
            }
            if (Clock::now() > deadline) {
                std::cerr << "amplifiers did not appear\n";
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::size_t bindingCount = 0;
    for (auto& a : fleet) {
        std::lock_guard lock(*a.device->getLock());
        const auto active = a.device->getActiveInstance();
        a.instanceId = active.instanceId;
        bind(a, *active.instance, channels);
        bindingCount += a.bindings.size();
    }
    std::printf("%d KA-M8 amplifiers, %zu bindings (%zu each), %d threads, %.1f s per phase\n", amplifiers,
                bindingCount, fleet[0].bindings.size(), threads, seconds);

    // 1. Reads.
    const double bareReads = perSecond(fleet, threads, seconds, [](Amplifier& a, unsigned) {
        std::lock_guard lock(*a.device->getLock());
        std::uint64_t n = 0;
        for (const auto& b : a.bindings) {
            if (const auto object = b->getObject().lock()) n += bareRead(*object) == OcaStatusCode::OK;
        }
        return n;
    });
    const double reads = perSecond(fleet, threads, seconds, [](Amplifier& a, unsigned) {
        std::lock_guard lock(*a.device->getLock());
        nlohmann::json document;
        for (const auto& b : a.bindings) document.update(b->toJson());
        return static_cast<std::uint64_t>(document.size());
    });
    std::printf("reads:  bare AES70 %.0f/s, bindings %.0f/s (ratio %.2f), %.0f amplifier documents/s\n", bareReads,
                reads, reads / bareReads, reads / static_cast<double>(fleet[0].bindings.size()));

    // 2. Writes, nobody listening.
    const auto write = [](Amplifier& a, unsigned round) -> std::uint64_t {
        const auto& w = a.writes[round % a.writes.size()];
        std::lock_guard lock(*a.device->getLock());
        w.binding->fromJson({{w.binding->getKey(), w.value(round / static_cast<unsigned>(a.writes.size()))}});
        return 1;
    };
    const double bareWrites = perSecond(fleet, threads, seconds, [](Amplifier& a, unsigned round) -> std::uint64_t {
        const auto& w = a.writes[round % a.writes.size()];
        std::lock_guard lock(*a.device->getLock());
        return w.bare(*w.binding->getObject().lock(), round / static_cast<unsigned>(a.writes.size())) == 0;
    });
    const double writes = perSecond(fleet, threads, seconds, write);
    std::printf("writes: bare AES70 %.0f/s, bindings %.0f/s (ratio %.2f)\n", bareWrites, writes, writes / bareWrites);

    // 3. Writes with every binding subscribed through the proxy of its frame or channel.
    auto owner = std::make_shared<CountingOwner>();
    const auto subscriptionsStart = Clock::now();
    for (auto& a : fleet) {
        std::lock_guard lock(*a.device->getLock());
        for (const auto& bindings : a.owners) {
            const auto proxy = a.proxies.emplace_back(TVALDeviceInstanceEventProxy::create(
                a.device->getDeviceId(), a.instanceId, owner, Common::currentSubscriptionManager()));
            for (const auto& b : bindings) proxy->subscribeProperty(b);
            proxy->subscribeDeviceUpdate();
        }
    }
    const double subscribing = std::chrono::duration<double>(Clock::now() - subscriptionsStart).count();
    const auto before = owner->changes.load();
    const auto eventsStart = Clock::now();
    const double subscribedWrites = perSecond(fleet, threads, seconds, write);
    std::uint64_t delivered = owner->changes.load();
    for (;;) {  // until delivery stops
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto now = owner->changes.load();
        if (now == delivered) break;
        delivered = now;
    }
    const double eventSeconds = std::chrono::duration<double>(Clock::now() - eventsStart).count() - 0.2;
    std::printf("subscribing %zu bindings: %.3f s; writes while subscribed %.0f/s, owner calls %.0f/s (%llu)\n",
                bindingCount, subscribing, subscribedWrites, static_cast<double>(delivered - before) / eventSeconds,
                static_cast<unsigned long long>(delivered - before));

    fleet.clear();
    backend.reset();
    std::filesystem::remove_all(home);
    return 0;
}
