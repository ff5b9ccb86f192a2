/*
 * Every fake is an OCA interface joined with `Scripted` through `FakeRoot`, whose `get` and `set`
 * helpers carry each getter and setter: `get` checks `failing` before copying its field, and `set`
 * logs the call and answers from `setterStatuses`. `FakeWorker` adds the worker properties,
 * `FakeLimited` adds a value read together with its limits, and the actuator and sensor templates
 * stack on these. `make` builds a `Maker` that constructs a new object on every call. The
 * subscription manager keeps its lists under its own mutex and `raise` calls handlers outside it,
 * while the event handler stores property changes under a lock and wakes `waitForCount`.
 */
#pragma once

// Test doubles of AES70 objects: one fake per interface, each getter answering from a public
// field unless the test lists it as failing; setters are logged as "SetX(value)". The subscription
// manager and the event handler record what reaches them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OCAModel.h"

namespace KorvoTest {

using namespace OCAModel;

// What every fake shares, reachable from any of its interfaces by a cross cast.
class Scripted {
public:
    // The virtual destructor makes the class polymorphic, which the dynamic_cast in `scripted`
    // requires.
    virtual ~Scripted() = default;

    // The named getter returns a non-zero status from now on.
    void fail(const std::string& getter) { failing.insert(getter); }
    // The named setter answers `status` from now on; its calls are still logged.
    void answer(const std::string& setter, OcaStatus status) { setterStatuses[setter] = status; }

    // Read by `get`, `read` and the custom getters of the sweep sensor and the block.
    std::set<std::string> failing;
    std::map<std::string, OcaStatus> setterStatuses;
    std::vector<std::string> calls;  // setters in call order, as "SetX(value)"

protected:
    // Setters nobody scripted answer OK.
    OcaStatus answerOf(const std::string& setter) const
    {
        const auto it = setterStatuses.find(setter);
        return it == setterStatuses.end() ? OcaStatusCode::OK : it->second;
    }
};

// Casts across from the interface to its sibling base; an object that does not derive from
// `Scripted` makes the reference cast throw std::bad_cast.
inline Scripted& scripted(IOcaRoot& object) { return dynamic_cast<Scripted&>(object); }

// Makes a fresh object for every use, so that a table of cases shares no state between its rows.
using Maker = std::function<std::shared_ptr<IOcaRoot>()>;

template <typename T, typename... Args>
Maker make(Args... args)
{
    // The arguments are captured by value, so every call builds a new object from the same values:
    // make<FakeGain>(7) yields a new gain with number 7 reading -6.5 each time.
    return [=] { return std::make_shared<T>(args...); };
}

template <typename Interface>
class FakeRoot : public Interface, public Scripted {
public:
    // The default class ID {1,1,1} with version 2 is the same identification that `plainMembers`
    // gives, so default objects match the members a block lists.
    explicit FakeRoot(OcaONo ono, OcaClassID classID = {1, 1, 1}, OcaClassVersionNumber classVersion = 2)
        : Interface(std::move(classID), classVersion), ono(ono)
    {
    }

    OcaONo GetObjectNumber() override { return ono; }
    OcaStatus GetLockable(bool& out) override { return get("GetLockable", out, lockable); }
    // Lock and Unlock always answer OK; `fail` and `answer` do not affect them and they are not
    // logged.
    OcaStatus Lock() override { return OcaStatusCode::OK; }
    OcaStatus Unlock() override { return OcaStatusCode::OK; }
    OcaStatus GetRole(std::string& out) override { return get("GetRole", out, role); }

    OcaONo ono;
    bool lockable = true;
    std::string role = "Dev.X";

protected:
    // On failure `out` is left untouched and DeviceError is returned; FakeBlock relies on this.
    template <typename T>
    OcaStatus get(const std::string& getter, T& out, const T& value)
    {
        if (failing.count(getter) != 0) return OcaStatusCode::DeviceError;
        out = value;
        return OcaStatusCode::OK;
    }

    // The unary plus promotes char-sized integers to int, so a uint8_t 5 logs as "SetX(5)" and not
    // as a raw character; floats use default stream formatting, so SetGain(-6.5f) logs
    // "SetGain(-6.5)".
    template <typename T>
    OcaStatus set(const std::string& setter, const T& value)
    {
        std::ostringstream call;
        call << setter << '(' << +value << ')';
        calls.push_back(call.str());
        return answerOf(setter);
    }
    // For a bool argument this non-template overload wins the tie with the template, so the log
    // reads "(true)" or "(false)" and not 1 or 0.
    OcaStatus set(const std::string& setter, bool value)
    {
        calls.push_back(setter + (value ? "(true)" : "(false)"));
        return answerOf(setter);
    }
    // Strings are logged bare, without quotes: SetLabel("A") logs "SetLabel(A)".
    OcaStatus set(const std::string& setter, const std::string& value)
    {
        calls.push_back(setter + "(" + value + ")");
        return answerOf(setter);
    }
};

template <typename Interface>
class FakeWorker : public FakeRoot<Interface> {
public:
    using FakeRoot<Interface>::FakeRoot;

    OcaStatus GetEnabled(bool& out) override { return this->get("GetEnabled", out, enabled); }
    // Setters only log and answer; the field the matching getter returns stays as the test set it.
    OcaStatus SetEnabled(bool value) override { return this->set("SetEnabled", value); }
    OcaStatus GetPorts(std::vector<OcaPort>& out) override { return this->get("GetPorts", out, ports); }
    OcaStatus GetLabel(std::string& out) override { return this->get("GetLabel", out, label); }
    OcaStatus SetLabel(std::string value) override { return this->set("SetLabel", value); }
    OcaStatus GetOwner(OcaONo& out) override { return this->get("GetOwner", out, owner); }
    OcaStatus GetLatency(float& out) override { return this->get("GetLatency", out, latency); }

    bool enabled = true;
    // One default port, so GetPorts on a fresh worker returns a single entry.
    std::vector<OcaPort> ports{OcaPort(4096, OcaPortID(1, 2), "In")};
    std::string label = "Label";
    OcaONo owner = 100;
    float latency = 0.5f;
};

using FakeObject = FakeRoot<IOcaRoot>;
using FakeActuator = FakeWorker<IOcaActuator>;

// A number with its limits, read as numeric actuators and sensors report them.
template <typename Base, typename T>
class FakeLimited : public Base {
public:
    // Only the object number is passed to `Base`, so the class ID and version are the defaults of
    // `Base`.
    FakeLimited(OcaONo ono, T value, T minimum, T maximum) : Base(ono), value(value), minimum(minimum), maximum(maximum)
    {
    }

    // All three outputs are written together or not at all.
    OcaStatus read(const std::string& getter, T& out, T& outMin, T& outMax)
    {
        if (this->failing.count(getter) != 0) return OcaStatusCode::DeviceError;
        out = value;
        outMin = minimum;
        outMax = maximum;
        return OcaStatusCode::OK;
    }

    T value, minimum, maximum;
};

// Numeric getter/setter pairs with limits: gain, frequency and the typed actuators.
template <typename Interface, typename T>
class FakeRangedActuator : public FakeLimited<FakeWorker<Interface>, T> {
public:
    using FakeLimited<FakeWorker<Interface>, T>::FakeLimited;
};

class FakeGain : public FakeRangedActuator<IOcaGain, float> {
public:
    // The default gain of -6.5 lies inside the fixed limits of -80 to 12.
    explicit FakeGain(OcaONo ono, float gain = -6.5f) : FakeRangedActuator(ono, gain, -80.0f, 12.0f) {}
    OcaStatus GetGain(float& g, float& mn, float& mx) override { return read("GetGain", g, mn, mx); }
    OcaStatus SetGain(float g) override { return set("SetGain", g); }
};

class FakeFrequencyActuator : public FakeRangedActuator<IOcaFrequencyActuator, float> {
public:
    // The current value is 1000 with limits of 20 to 20000.
    explicit FakeFrequencyActuator(OcaONo ono) : FakeRangedActuator(ono, 1000.0f, 20.0f, 20000.0f) {}
    OcaStatus GetFrequency(float& f, float& mn, float& mx) override { return read("GetFrequency", f, mn, mx); }
    OcaStatus SetFrequency(float f) override { return set("SetFrequency", f); }
};

template <typename Interface, typename T>
class FakeTypedActuator : public FakeRangedActuator<Interface, T> {
public:
    using FakeRangedActuator<Interface, T>::FakeRangedActuator;
    // The typed actuators share the getter name "GetSetting", so fail("GetSetting") fails this
    // read on any of them.
    OcaStatus GetSetting(T& s, T& mn, T& mx) override { return this->read("GetSetting", s, mn, mx); }
    OcaStatus SetSetting(T s) override { return this->set("SetSetting", s); }
};

using FakeInt32Actuator = FakeTypedActuator<IOcaInt32Actuator, std::int32_t>;
using FakeFloat32Actuator = FakeTypedActuator<IOcaFloat32Actuator, float>;
using FakeUint64Actuator = FakeTypedActuator<IOcaUint64Actuator, std::uint64_t>;

class FakeSwitch : public FakeRangedActuator<IOcaSwitch, OcaPositionNumber> {
public:
    // Position 1 with limits 0 to 2, matching the three entries of `names` and `enableds`.
    explicit FakeSwitch(OcaONo ono) : FakeRangedActuator(ono, 1, 0, 2) {}
    OcaStatus GetPosition(OcaPositionNumber& p, OcaPositionNumber& mn, OcaPositionNumber& mx) override
    {
        return read("GetPosition", p, mn, mx);
    }
    OcaStatus SetPosition(OcaPositionNumber p) override { return set("SetPosition", p); }
    OcaStatus GetPositionNames(std::vector<std::string>& out) override { return get("GetPositionNames", out, names); }
    OcaStatus GetPositionEnabled(OcaPositionNumber position, bool& out) override
    {
        // The bool(...) turns the vector<bool> element proxy into a real bool, so T is deduced as
        // bool; `at` throws std::out_of_range for a position past the list, even when the getter
        // is listed as failing, since the argument is evaluated first.
        return get("GetPositionEnabled", out, bool(enableds.at(position)));
    }
    OcaStatus GetPositionEnableds(std::vector<bool>& out) override { return get("GetPositionEnableds", out, enableds); }

    std::vector<std::string> names{"Off", "On", "Auto"};
    // Indexed by position number: the default current position 1 is the one that is not enabled.
    std::vector<bool> enableds{true, false, true};
};

class FakeBooleanActuator : public FakeWorker<IOcaBooleanActuator> {
public:
    using FakeWorker::FakeWorker;
    OcaStatus GetSetting(bool& out) override { return get("GetSetting", out, setting); }
    OcaStatus SetSetting(bool value) override { return set("SetSetting", value); }
    bool setting = true;
};

class FakeStringActuator : public FakeWorker<IOcaStringActuator> {
public:
    using FakeWorker::FakeWorker;
    OcaStatus GetSetting(std::string& out) override { return get("GetSetting", out, setting); }
    OcaStatus SetSetting(std::string value) override { return set("SetSetting", value); }
    std::string setting = "text";
};

template <typename Interface>
class FakeSensor : public FakeWorker<Interface> {
public:
    using FakeWorker<Interface>::FakeWorker;
    OcaStatus GetReadingState(OcaSensorReadingState& out) override
    {
        return this->get("GetReadingState", out, readingState);
    }
    OcaSensorReadingState readingState = OcaSensorReadingState::Valid;
};

using FakeSensorBase = FakeSensor<IOcaSensor>;

// Level, temperature and the numeric sensors: reading with limits.
template <typename Interface, typename T>
class FakeRangedSensor : public FakeLimited<FakeSensor<Interface>, T> {
public:
    using FakeLimited<FakeSensor<Interface>, T>::FakeLimited;
    // Reading, minimum and maximum come from `value`, `minimum` and `maximum` of FakeLimited.
    OcaStatus GetReading(T& out, T& outMin, T& outMax) override { return this->read("GetReading", out, outMin, outMax); }
};

class FakeBooleanSensor : public FakeSensor<IOcaBooleanSensor> {
public:
    using FakeSensor::FakeSensor;
    OcaStatus GetReading(bool& out) override { return get("GetReading", out, reading); }
    bool reading = false;
};

class FakeStringSensor : public FakeSensor<IOcaStringSensor> {
public:
    using FakeSensor::FakeSensor;
    OcaStatus GetString(std::string& out) override { return get("GetString", out, text); }
    OcaStatus GetMaxLen(std::uint16_t& out) override { return get("GetMaxLen", out, maxLen); }
    std::string text = "ok";
    std::uint16_t maxLen = 32;
};

class FakeSweepSensor : public FakeSensor<IOcaVeskImpedanceSweepDataSensor> {
public:
    using FakeSensor::FakeSensor;
    OcaStatus GetReading(std::vector<float>& r, std::vector<float>& p, std::vector<float>& f) override
    {
        // One failure entry covers all three vectors, and none of them is written when it fails.
        if (failing.count("GetReading") != 0) return OcaStatusCode::DeviceError;
        r = resistances;
        p = phases;
        f = frequencies;
        return OcaStatusCode::OK;
    }
    // Two sweep points: 6.5 ohms at phase 0 and frequency 0, 8.0 at phase -12.25 and frequency
    // 100.
    std::vector<float> resistances{6.5f, 8.0f}, phases{0.0f, -12.25f}, frequencies{0.0f, 100.0f};
};

class FakeBlock : public FakeWorker<IOcaBlock> {
public:
    // A block reports class ID {1,1,3} with version 1, unlike the plain member default.
    explicit FakeBlock(OcaONo ono, std::vector<OcaObjectIdentification> members = {})
        : FakeWorker(ono, {1, 1, 3}, 1), members(std::move(members))
    {
    }
    OcaONo GetType() override { return type; }
    OcaStatus GetMembers(std::vector<OcaObjectIdentification>& out) override
    {
        // The stray entry, number 9999, is pushed only when the getter fails; `get` then returns
        // DeviceError without overwriting `out`, so the entry stays after whatever `out` already
        // held.
        if (garbageOnFailure && failing.count("GetMembers") != 0) out.push_back({9999, {1}, 1});
        return get("GetMembers", out, members);
    }

    // GetType has no failure check and returns this field directly.
    OcaONo type = 0;
    std::vector<OcaObjectIdentification> members;
    // A failing GetMembers also leaves a member in the output that a caller must not use.
    bool garbageOnFailure = false;
};

// Members as a block lists plain objects.
inline std::vector<OcaObjectIdentification> plainMembers(std::initializer_list<OcaONo> numbers)
{
    std::vector<OcaObjectIdentification> members;
    // Each entry carries class ID {1,1,1} and version 2, the FakeRoot defaults.
    for (OcaONo ono : numbers) members.push_back({ono, {1, 1, 1}, 2});
    return members;
}

using FakeManager = FakeRoot<IOcaManager>;

class FakePowerManager : public FakeRoot<IOcaPowerManager> {
public:
    explicit FakePowerManager(OcaONo ono = 5) : FakeRoot(ono, {1, 3, 5}, 1) {}
    OcaStatus GetState(OcaPowerState& out) override { return get("GetState", out, state); }
    OcaStatus SetState(OcaPowerState value) override { return set("SetState", value); }
    OcaPowerState state = 2;
};

class FakeFirmwareManager : public FakeRoot<IOcaFirmwareManager> {
public:
    explicit FakeFirmwareManager(OcaONo ono = 3) : FakeRoot(ono, {1, 3, 3}, 1) {}
    OcaStatus GetComponentVersions(std::vector<OcaVersion>& out) override
    {
        return get("GetComponentVersions", out, versions);
    }
    std::vector<OcaVersion> versions{OcaVersion(1, 2, 3, 0, "Boot"), OcaVersion(4, 5, 6, 1, "")};
};

class FakeDeviceManager : public FakeRoot<IOcaDeviceManager> {
public:
    explicit FakeDeviceManager(OcaONo ono = 1) : FakeRoot(ono, {1, 3, 1}, 1) {}
    // The name is fixed at "Amp"; SetDeviceName only logs.
    OcaStatus GetDeviceName(std::string& out) override { return get("GetDeviceName", out, std::string("Amp")); }
    OcaStatus GetManagers(std::vector<OcaManagerDescriptor>& out) override { return get("GetManagers", out, managers); }
    OcaStatus GetModelDescription(OcaModelDescription& out) override
    {
        return get("GetModelDescription", out, description);
    }
    OcaStatus GetSerialNumber(std::string& out) override { return get("GetSerialNumber", out, serialNumber); }
    OcaStatus SetDeviceName(std::string name) override { return set("SetDeviceName", name); }

    std::vector<OcaManagerDescriptor> managers{OcaManagerDescriptor(1, "Device", {1, 3, 1}, 1)};
    OcaModelDescription description{"Korvo", "KA-408", "1.0"};
    std::string serialNumber = "SN-1";
};

// Records what it is asked; `raise` plays the device emitting an event.
class FakeSubscriptionManager : public FakeRoot<IOcaSubscriptionManager> {
public:
    using Subscription = std::pair<OcaEvent, std::weak_ptr<IOcaEventHandler>>;

    explicit FakeSubscriptionManager(OcaONo ono = SubscriptionManagerONo) : FakeRoot(ono, {1, 3, 4}, 1) {}
    OcaStatus AddSubscription(OcaEvent event, std::weak_ptr<IOcaEventHandler> subscriber, OcaBlob context) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        added.emplace_back(event, subscriber);
        active.emplace_back(event, subscriber);
        // This `calls` hides the inherited setter log of the same name; `set` in FakeRoot still
        // writes to the inherited one.
        calls.emplace_back('+', event);
        contexts.push_back(context);
        return OcaStatusCode::OK;
    }
    OcaStatus RemoveSubscription(OcaEvent event, std::weak_ptr<IOcaEventHandler> subscriber) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        removed.emplace_back(event, subscriber);
        calls.emplace_back('-', event);
        // Entries match by ownership equivalence, neither pointer owning before the other, which
        // still works after the handler has expired; every matching entry goes, so a subscription
        // added twice leaves `active` after one removal while `added` keeps both.
        std::erase_if(active, [&](const Subscription& s) {
            return s.first == event && !s.second.owner_before(subscriber) && !subscriber.owner_before(s.second);
        });
        return OcaStatusCode::OK;
    }

    // Raises the event to every subscriber of it that is still there and not removed, outside the
    // lock as the extension does; answers how many were reached.
    int raise(const OcaEvent& event)
    {
        // Handlers are locked while the mutex is held and called after it is released, so a
        // handler may add or remove subscriptions during delivery without blocking on the
        // non-recursive mutex.
        std::vector<std::shared_ptr<IOcaEventHandler>> targets;
        {
            std::lock_guard<std::mutex> guard(mutex);
            for (const auto& [subscribed, weak] : active)
                if (subscribed == event)
                    if (auto handler = weak.lock()) targets.push_back(handler);
        }
        auto data = std::make_shared<OcaEventData>(event.EmitterONo, event.EventID);
        // The local shared pointer keeps the single event data alive through every handler call,
        // since each receives only a weak pointer; the context blob is empty.
        for (auto& handler : targets) handler->OnEvent({}, data);
        return static_cast<int>(targets.size());
    }

    std::mutex mutex;
    std::vector<Subscription> added;    // guarded by mutex
    std::vector<Subscription> removed;  // guarded by mutex
    std::vector<Subscription> active;   // guarded by mutex; added and not removed since
    std::vector<std::pair<char, OcaEvent>> calls;  // guarded by mutex; '+' added, '-' removed, in order
    std::vector<OcaBlob> contexts;      // guarded by mutex
};

// Keeps the property changes it receives, from any thread; `failOnEvent` makes it throw instead.
class FakeEventHandler : public FakeRoot<IOcaEventHandler> {
public:
    struct Received {
        OcaONo emitter;
        OcaPropertyID property;
        OcaValueHolder value;
        std::thread::id thread;
        // Events without a change type of their own are recorded as CurrentChanged.
        OcaPropertyChangeType changeType = OcaPropertyChangeType::CurrentChanged;
        OcaValueHolder key;
    };

    explicit FakeEventHandler(OcaONo ono = 0) : FakeRoot(ono, {1, 2, 8}, 1) {}
    // The event handler derives from FakeRoot and not FakeWorker, so it supplies the label and
    // owner getters itself, answering fixed values.
    OcaStatus GetLabel(std::string& out) override { return get("GetLabel", out, std::string("handler")); }
    OcaStatus SetLabel(std::string value) override { return set("SetLabel", value); }
    OcaStatus GetOwner(OcaONo& out) override { return get("GetOwner", out, OcaONo{0}); }
    void OnEvent(OcaBlob, std::weak_ptr<OcaEventData> eventData) override
    {
        // The throw happens before anything is recorded, so a failing handler adds no entry.
        if (failOnEvent) throw std::runtime_error("handler failure");
        // Event data that has expired, or that is not a property change, becomes null here and is
        // dropped without a record.
        auto data = std::dynamic_pointer_cast<OcaPropertyChangedEventData>(eventData.lock());
        if (!data) return;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            received_.push_back({data->EmitterONo, data->PropertyID, data->PropertyValue, std::this_thread::get_id(),
                                 data->ChangeType, data->PropertyKey});
        }
        // Waiters are woken after the lock is released, so they can take it at once.
        changed_.notify_all();
    }

    std::vector<Received> received() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_;
    }
    // `count` is the total received so far, not the number of new events; it returns false if the
    // total is still short when the timeout ends.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
    }

    bool failOnEvent = false;

private:
    // Mutable so the const `received` can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;  // guarded by mutex_
};

}  // namespace KorvoTest
