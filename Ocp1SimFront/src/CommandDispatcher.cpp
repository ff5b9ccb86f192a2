/*
 * Executes one decoded OCP.1 command against the simulated device's object model and turns the
 * result into an Outcome holding a status, a result count and the encoded results. execute finds
 * the target object by its object number and maps the object's class kind and the method ID to an
 * Operation. perform then sends the Call to a handler, which checks the object has the interface
 * it needs, checks and reads the parameters, calls the model method and writes its results. Bad
 * parameter bytes become BadFormat and other exceptions become ProcessingFailed. Subscription
 * commands go to the Subscriber of the connection the command came on, and classKindOf gives the
 * class kind execute would use for an object.
 */
#include "CommandDispatcher.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Logger.h"
#include "OCAModel.h"

namespace Ocp1SimFront {

namespace {

using namespace OCAModel;
using Ocp1::Operation;
namespace Status = Ocp1::StatusCode;

// Model statuses from 0 to 255 pass through unchanged as wire statuses. Anything outside that
// range, such as a negative status or 300, becomes DeviceError.
Ocp1::Status wireStatus(OcaStatus status)
{
    return status >= 0 && status <= 0xFF ? static_cast<Ocp1::Status>(status) : Status::DeviceError;
}

// A failure carries no results: a count of 0, an empty payload and no operation yet. execute fills
// in the operation afterwards.
Outcome failed(Ocp1::Status status) { return Outcome{status, 0, {}, std::nullopt}; }

// An OK status yields a default-built Outcome. Setters, Lock and Unlock use it as their success
// reply with nothing to return.
Outcome done(OcaStatus status) { return isOk(status) ? Outcome{} : failed(wireStatus(status)); }

// Only the object number is filled in for the lookup; the class part is left empty and 0. An
// unknown object number, caught as ObjectNotFoundException, gives null, and so does a weak
// reference that has already expired.
std::shared_ptr<IOcaRoot> lookUp(IOcaDevice& device, Ocp1::ONo ono)
{
    try {
        return device.GetOcaObject(OcaObjectIdentification(ono, {}, 0)).lock();
    } catch (const IOcaDevice::ObjectNotFoundException&) {
        return nullptr;
    }
}

// Results as their wire types write them.
void put(Ocp1::Writer& w, bool v) { w.boolean(v); }
void put(Ocp1::Writer& w, std::uint8_t v) { w.u8(v); }
void put(Ocp1::Writer& w, std::uint16_t v) { w.u16(v); }
void put(Ocp1::Writer& w, std::uint32_t v) { w.u32(v); }
void put(Ocp1::Writer& w, std::uint64_t v) { w.u64(v); }
void put(Ocp1::Writer& w, std::int32_t v) { w.i32(v); }
void put(Ocp1::Writer& w, float v) { w.f32(v); }
void put(Ocp1::Writer& w, const std::string& v) { w.string(v); }

// Parameters as their wire types read them.
template <class T>
T take(Ocp1::Reader& r);
// There is no generic definition of take, so only these seven types can be read as parameters.
// Instantiating take for any other type leaves an undefined symbol at link time.
template <>
bool take(Ocp1::Reader& r) { return r.boolean(); }
template <>
std::uint8_t take(Ocp1::Reader& r) { return r.u8(); }
template <>
std::uint16_t take(Ocp1::Reader& r) { return r.u16(); }
template <>
std::uint64_t take(Ocp1::Reader& r) { return r.u64(); }
template <>
std::int32_t take(Ocp1::Reader& r) { return r.i32(); }
template <>
float take(Ocp1::Reader& r) { return r.f32(); }
template <>
std::string take(Ocp1::Reader& r) { return r.string(); }

// One command on its way through: the object, its parameters to read and the results to write.
// Reading past the parameters, leaving some unread or a count other than the method's throws
// DecodeError, which execute() answers with BadFormat.
class Call {
public:
    // The command is held by reference, so it must outlive the Call. execute makes sure of this by
    // creating the Call only inside its try block, while the command is still in scope.
    Call(IOcaDevice& device, IOcaRoot& object, const Ocp1::Command& command, Subscriber* subscriber)
        : device(device), object(object), subscriber(subscriber), command_(command), reader_(command.parameters)
    {
    }

    // The dynamic_cast gives null when the object lacks the interface. Every handler turns that
    // null into NotImplemented before it reads any parameter.
    template <class Interface>
    Interface* as()
    {
        return dynamic_cast<Interface*>(&object);
    }

    // The parameters, which must be `count` values.
    Ocp1::Reader& parameters(std::uint8_t count)
    {
        // The count in the command header is checked before any byte is read. A getter sent one
        // parameter therefore fails as BadFormat even if no parameter bytes follow.
        if (command_.parameterCount != count) throw Ocp1::DecodeError(Ocp1::Fault::ParameterCount);
        return reader_;
    }
    // Every parameter has been read; nothing may follow.
    void endOfParameters() const { reader_.expectEnd(); }
    // Used by getters: the declared count must be 0 and the parameter bytes must be empty.
    void noParameters()
    {
        parameters(0);
        endOfParameters();
    }

    // put is chosen by overload from each value's C++ type, so that type decides the wire
    // encoding. Values are written in argument order and the count is how many there are:
    // reply(value, minimum, maximum) gives a count of 3.
    template <class... T>
    static Outcome reply(const T&... values)
    {
        Ocp1::Writer w;
        (put(w, values), ...);
        return {Status::OK, static_cast<std::uint8_t>(sizeof...(T)), w.take(), std::nullopt};
    }
    // Used when the caller has filled the Writer itself and says how many results it holds. A
    // whole list counts as one result, while a sweep counts as three.
    static Outcome replyWith(Ocp1::Writer& w, std::uint8_t count)
    {
        return {Status::OK, count, w.take(), std::nullopt};
    }

    IOcaDevice& device;
    IOcaRoot& object;
    // Null when the command's connection cannot receive notifications. AddSubscription and
    // RemoveSubscription then answer ProcessingFailed.
    Subscriber* const subscriber;

private:
    const Ocp1::Command& command_;
    Ocp1::Reader reader_;
};

// The three shapes most methods have: a getter of one value, a getter of a value with its range, and
// a setter of one value. An object whose class claims an interface it lacks has no such method.
template <class I, class T>
Outcome getOne(Call& call, OcaStatus (I::*getter)(T&))
{
    // The interface is checked before the parameters, so an object of the wrong class answers
    // NotImplemented even when its parameters are malformed.
    I* object = call.as<I>();
    if (!object) return failed(Status::NotImplemented);
    call.noParameters();
    // The value is value-initialised, so a getter that returns OK without writing it replies with
    // zero or an empty string.
    T value{};
    if (const auto status = (object->*getter)(value); !isOk(status)) return failed(wireStatus(status));
    return Call::reply(value);
}

template <class I, class T>
Outcome getRanged(Call& call, OcaStatus (I::*getter)(T&, T&, T&))
{
    I* object = call.as<I>();
    if (!object) return failed(Status::NotImplemented);
    call.noParameters();
    T value{};
    T minimum{};
    T maximum{};
    if (const auto status = (object->*getter)(value, minimum, maximum); !isOk(status)) {
        return failed(wireStatus(status));
    }
    // Results go on the wire in the order value, minimum, maximum.
    return Call::reply(value, minimum, maximum);
}

template <class I, class T>
Outcome setOne(Call& call, OcaStatus (I::*setter)(T))
{
    I* object = call.as<I>();
    if (!object) return failed(Status::NotImplemented);
    // parameters(1) checks the count, take reads the single value, and endOfParameters rejects any
    // trailing bytes. Only then is the setter called; its status becomes the reply.
    T value = take<T>(call.parameters(1));
    call.endOfParameters();
    return done((object->*setter)(std::move(value)));
}

// A list result, each item written by writeItem.
template <class I, class Item, class WriteItem>
Outcome getList(Call& call, OcaStatus (I::*getter)(std::vector<Item>&), WriteItem writeItem)
{
    I* object = call.as<I>();
    if (!object) return failed(Status::NotImplemented);
    call.noParameters();
    std::vector<Item> items;
    if (const auto status = (object->*getter)(items); !isOk(status)) return failed(wireStatus(status));
    Ocp1::Writer w;
    // The whole list is one result, and writeItem encodes each element of it.
    w.list(items, writeItem);
    return Call::replyWith(w, 1);
}

Ocp1::ObjectIdentification wireIdentification(const OcaObjectIdentification& o)
{
    return {o.ONo, {o.ClassIdentification.ClassID, o.ClassIdentification.ClassVersion}};
}

// ---- methods whose object may be of several interfaces

Outcome getLabel(Call& c)
{
    // Workers and agents both have labels, but under separate interfaces. An object that is
    // neither falls through to the agent path, where getOne's cast fails and the answer is
    // NotImplemented.
    if (c.as<IOcaWorker>()) return getOne(c, &IOcaWorker::GetLabel);
    return getOne(c, &IOcaAgent::GetLabel);
}

Outcome setLabel(Call& c)
{
    if (c.as<IOcaWorker>()) return setOne(c, &IOcaWorker::SetLabel);
    return setOne(c, &IOcaAgent::SetLabel);
}

Outcome getOwner(Call& c)
{
    if (c.as<IOcaWorker>()) return getOne(c, &IOcaWorker::GetOwner);
    return getOne(c, &IOcaAgent::GetOwner);
}

Outcome getSetting(Call& c)
{
    // The first interface the object has wins. The boolean and string actuators reply with one
    // value; the others also reply with their minimum and maximum. An object that is none of these
    // ends at the string path, which answers NotImplemented.
    if (c.as<IOcaBooleanActuator>()) return getOne(c, &IOcaBooleanActuator::GetSetting);
    if (c.as<IOcaInt32Actuator>()) return getRanged(c, &IOcaInt32Actuator::GetSetting);
    if (c.as<IOcaUint64Actuator>()) return getRanged(c, &IOcaUint64Actuator::GetSetting);
    if (c.as<IOcaFloat32Actuator>()) return getRanged(c, &IOcaFloat32Actuator::GetSetting);
    return getOne(c, &IOcaStringActuator::GetSetting);
}

Outcome setSetting(Call& c)
{
    if (c.as<IOcaBooleanActuator>()) return setOne(c, &IOcaBooleanActuator::SetSetting);
    if (c.as<IOcaInt32Actuator>()) return setOne(c, &IOcaInt32Actuator::SetSetting);
    if (c.as<IOcaUint64Actuator>()) return setOne(c, &IOcaUint64Actuator::SetSetting);
    if (c.as<IOcaFloat32Actuator>()) return setOne(c, &IOcaFloat32Actuator::SetSetting);
    return setOne(c, &IOcaStringActuator::SetSetting);
}

Outcome getSweep(Call& c)
{
    // getReading's last resort: an object that is not a sweep sensor answers NotImplemented here.
    auto* sensor = c.as<IOcaVeskImpedanceSweepDataSensor>();
    if (!sensor) return failed(Status::NotImplemented);
    c.noParameters();
    Ocp1::ImpedanceSweep sweep;
    if (const auto status = sensor->GetReading(sweep.resistances, sweep.phases, sweep.frequencies); !isOk(status)) {
        return failed(wireStatus(status));
    }
    // Our convention: the three lists as three results.
    Ocp1::Writer w;
    Ocp1::writeValue(w, sweep);
    // The three results come from a single writeValue of the whole sweep.
    return Call::replyWith(w, 3);
}

Outcome getReading(Call& c)
{
    // The checks run in this order and the first interface the object has decides which getter
    // serves it. The boolean sensor replies with one value; every other kind also gives its range.
    if (c.as<IOcaLevelSensor>()) return getRanged(c, &IOcaLevelSensor::GetReading);
    if (c.as<IOcaTemperatureSensor>()) return getRanged(c, &IOcaTemperatureSensor::GetReading);
    if (c.as<IOcaBooleanSensor>()) return getOne(c, &IOcaBooleanSensor::GetReading);
    if (c.as<IOcaInt32Sensor>()) return getRanged(c, &IOcaInt32Sensor::GetReading);
    if (c.as<IOcaUint8Sensor>()) return getRanged(c, &IOcaUint8Sensor::GetReading);
    if (c.as<IOcaUint16Sensor>()) return getRanged(c, &IOcaUint16Sensor::GetReading);
    if (c.as<IOcaUint32Sensor>()) return getRanged(c, &IOcaUint32Sensor::GetReading);
    if (c.as<IOcaUint64Sensor>()) return getRanged(c, &IOcaUint64Sensor::GetReading);
    if (c.as<IOcaFloat32Sensor>()) return getRanged(c, &IOcaFloat32Sensor::GetReading);
    // Any object that has none of the sensor interfaces above ends here.
    return getSweep(c);
}

// ---- methods of their own shape

Outcome getClassIdentification(Call& c)
{
    // Any object can answer this. No interface is needed, because the class ID and version come
    // from the root itself.
    c.noParameters();
    Ocp1::Writer w;
    w.classIdentification({c.object.GetClassID(), c.object.GetClassVersion()});
    return Call::replyWith(w, 1);
}

Outcome lock(Call& c, bool locking)
{
    c.noParameters();
    // Lock and Unlock take no parameters; the model's status alone decides the reply.
    return done(locking ? c.object.Lock() : c.object.Unlock());
}

Outcome getPorts(Call& c)
{
    return getList(c, &IOcaWorker::GetPorts, [](Ocp1::Writer& w, const OcaPort& port) {
        // Each port is written as owner object number, mode byte, index and name, in that order.
        w.u32(port.Owner);
        w.u8(port.ID.Mode);
        w.u16(port.ID.Index);
        w.string(port.Name);
    });
}

Outcome getPositionEnabled(Call& c)
{
    auto* object = c.as<IOcaSwitch>();
    if (!object) return failed(Status::NotImplemented);
    // The single parameter is the position to ask about, read as a uint16.
    const auto position = take<std::uint16_t>(c.parameters(1));
    c.endOfParameters();
    bool enabled = false;
    if (const auto status = object->GetPositionEnabled(position, enabled); !isOk(status)) {
        return failed(wireStatus(status));
    }
    return Call::reply(enabled);
}

Outcome getPositionEnableds(Call& c)
{
    auto* object = c.as<IOcaSwitch>();
    if (!object) return failed(Status::NotImplemented);
    c.noParameters();
    std::vector<bool> enableds;
    if (const auto status = object->GetPositionEnableds(enableds); !isOk(status)) return failed(wireStatus(status));
    Ocp1::Writer w;
    // The flags are written by writeValue as one list, which counts as one result.
    Ocp1::writeValue(w, enableds);
    return Call::replyWith(w, 1);
}

Outcome getReadingState(Call& c)
{
    auto* sensor = c.as<IOcaSensor>();
    if (!sensor) return failed(Status::NotImplemented);
    c.noParameters();
    OcaSensorReadingState state = OcaSensorReadingState::Unknown;
    if (const auto status = sensor->GetReadingState(state); !isOk(status)) return failed(wireStatus(status));
    // The reading state goes on the wire as its value narrowed to one byte.
    return Call::reply(static_cast<std::uint8_t>(state));
}

Outcome getType(Call& c)
{
    auto* block = c.as<IOcaBlock>();
    if (!block) return failed(Status::NotImplemented);
    c.noParameters();
    // The block type is sent as a 32-bit number.
    return Call::reply(static_cast<std::uint32_t>(block->GetType()));
}

Outcome getMembers(Call& c)
{
    return getList(c, &IOcaBlock::GetMembers, [](Ocp1::Writer& w, const OcaObjectIdentification& member) {
        // Only the member identifications are written. GetMembersRecursive adds the containing
        // block to each entry; this reply does not.
        w.objectIdentification(wireIdentification(member));
    });
}

// Depth first: each member, then the members of a member that is a block, so that a block's members
// follow it before its next sibling. A block met twice (a tree that loops) is not entered again.
OcaStatus walkMembers(IOcaDevice& device, IOcaBlock& block, Ocp1::ONo blockONo, std::set<Ocp1::ONo>& entered,
                      std::vector<Ocp1::BlockMember>& out)
{
    // Take a root block 100 holding worker 101 and block 102, where 102 holds 103. The walk yields
    // (101,100), (102,100), (103,102). A status other than OK from any nested GetMembers stops the
    // whole walk and is returned as is.
    std::vector<OcaObjectIdentification> members;
    if (const auto status = block.GetMembers(members); !isOk(status)) return status;
    for (const auto& member : members) {
        // Every member is listed, even a block already entered; only the descent into it is
        // skipped.
        out.push_back({wireIdentification(member), blockONo});
        // The block test uses the catalogue's kind for the member's class ID. insert returns false
        // for a block already entered, so that block is not walked again.
        if (!Ocp1::isA(Ocp1::nearestKnownClass(member.ClassIdentification.ClassID).kind, Ocp1::ClassKind::Block) ||
            !entered.insert(member.ONo).second) {
            continue;
        }
        auto inner = std::dynamic_pointer_cast<IOcaBlock>(lookUp(device, member.ONo));
        // A member whose class is a block kind but whose object is missing or lacks IOcaBlock
        // stays listed and is not walked into.
        if (!inner) continue;
        if (const auto status = walkMembers(device, *inner, member.ONo, entered, out); !isOk(status)) return status;
    }
    return OcaStatusCode::OK;
}

Outcome getMembersRecursive(Call& c)
{
    auto* block = c.as<IOcaBlock>();
    if (!block) return failed(Status::NotImplemented);
    c.noParameters();
    const Ocp1::ONo ono = c.object.GetObjectNumber();
    // The starting block is marked entered first, so a member that points back to it is listed but
    // not walked again.
    std::set<Ocp1::ONo> entered{ono};
    std::vector<Ocp1::BlockMember> members;
    if (const auto status = walkMembers(c.device, *block, ono, entered, members); !isOk(status)) {
        return failed(wireStatus(status));
    }
    Ocp1::Writer w;
    // Each entry carries the member's identification and the object number of the block that holds
    // it.
    w.list(members, [](Ocp1::Writer& writer, const Ocp1::BlockMember& member) { writer.blockMember(member); });
    return Call::replyWith(w, 1);
}

Outcome getComponentVersions(Call& c)
{
    // A version has no name on the wire: the component number tells what it is.
    return getList(c, &IOcaFirmwareManager::GetComponentVersions, [](Ocp1::Writer& w, const OcaVersion& v) {
        // Fields are written in the order major, minor, build, component.
        w.version({v.Major, v.Minor, v.Build, v.Component});
    });
}

Outcome getModelDescription(Call& c)
{
    auto* manager = c.as<IOcaDeviceManager>();
    if (!manager) return failed(Status::NotImplemented);
    c.noParameters();
    OcaModelDescription description;
    if (const auto status = manager->GetModelDescription(description); !isOk(status)) {
        return failed(wireStatus(status));
    }
    Ocp1::Writer w;
    // Manufacturer, name and version are written as one result.
    Ocp1::writeValue(w, Ocp1::ModelDescription{description.Manufacturer, description.Name, description.Version});
    return Call::replyWith(w, 1);
}

Outcome getManagers(Call& c)
{
    return getList(c, &IOcaDeviceManager::GetManagers, [](Ocp1::Writer& w, const OcaManagerDescriptor& m) {
        // Each descriptor is written as object number, name, class ID and class version.
        w.u32(m.ObjectNumber);
        w.string(m.Name);
        w.classID(m.ClassID);
        w.u16(m.ClassVersion);
    });
}

Outcome addSubscription(Call& c)
{
    auto* manager = c.as<IOcaSubscriptionManager>();
    if (!manager) return failed(Status::NotImplemented);
    // The five parameters are event, subscriber method, context, delivery mode and destination.
    auto& r = c.parameters(5);
    const Ocp1::Event event = r.event();
    const Ocp1::Method subscriber = r.method();
    Ocp1::Bytes context = r.blob();
    // Delivery mode and destination: notifications go back on the connection the command came on,
    // whatever the controller asks.
    r.u8();
    // The last two parameters are read and then dropped, but they must still be present and
    // decodable.
    r.blob();
    c.endOfParameters();
    // All parameters are checked before the subscriber test, so a malformed command is BadFormat
    // even when there is no subscriber.
    if (!c.subscriber) return failed(Status::ProcessingFailed);
    return done(c.subscriber->addSubscription(*manager, event, subscriber, std::move(context)));
}

Outcome removeSubscription(Call& c)
{
    auto* manager = c.as<IOcaSubscriptionManager>();
    if (!manager) return failed(Status::NotImplemented);
    auto& r = c.parameters(2);
    const Ocp1::Event event = r.event();
    const Ocp1::Method subscriber = r.method();
    c.endOfParameters();
    if (!c.subscriber) return failed(Status::ProcessingFailed);
    return done(c.subscriber->removeSubscription(*manager, event, subscriber));
}

Outcome perform(Operation operation, Call& c)
{
    // The switch has no default. An operation the object's interfaces cannot serve is caught by
    // its handler, and OnEvent or any unlisted value falls through to NotImplemented.
    switch (operation) {
    case Operation::GetClassIdentification: return getClassIdentification(c);
    case Operation::GetLockable: return getOne(c, &IOcaRoot::GetLockable);
    case Operation::Lock: return lock(c, true);
    case Operation::Unlock: return lock(c, false);
    case Operation::GetRole: return getOne(c, &IOcaRoot::GetRole);
    case Operation::GetEnabled: return getOne(c, &IOcaWorker::GetEnabled);
    case Operation::SetEnabled: return setOne(c, &IOcaWorker::SetEnabled);
    case Operation::GetPorts: return getPorts(c);
    case Operation::GetLabel: return getLabel(c);
    case Operation::SetLabel: return setLabel(c);
    case Operation::GetOwner: return getOwner(c);
    case Operation::GetLatency: return getOne(c, &IOcaWorker::GetLatency);
    case Operation::GetGain: return getRanged(c, &IOcaGain::GetGain);
    case Operation::SetGain: return setOne(c, &IOcaGain::SetGain);
    case Operation::GetFrequency: return getRanged(c, &IOcaFrequencyActuator::GetFrequency);
    case Operation::SetFrequency: return setOne(c, &IOcaFrequencyActuator::SetFrequency);
    case Operation::GetPosition: return getRanged(c, &IOcaSwitch::GetPosition);
    case Operation::SetPosition: return setOne(c, &IOcaSwitch::SetPosition);
    case Operation::GetPositionNames:
        return getList(c, &IOcaSwitch::GetPositionNames,
                       [](Ocp1::Writer& w, const std::string& name) { w.string(name); });
    case Operation::GetPositionEnabled: return getPositionEnabled(c);
    case Operation::GetPositionEnableds: return getPositionEnableds(c);
    case Operation::GetSetting: return getSetting(c);
    case Operation::SetSetting: return setSetting(c);
    case Operation::GetReadingState: return getReadingState(c);
    case Operation::GetReading: return getReading(c);
    case Operation::GetString: return getOne(c, &IOcaStringSensor::GetString);
    case Operation::GetMaxLen: return getOne(c, &IOcaStringSensor::GetMaxLen);
    case Operation::GetType: return getType(c);
    case Operation::GetMembers: return getMembers(c);
    case Operation::GetMembersRecursive: return getMembersRecursive(c);
    case Operation::GetState: return getOne(c, &IOcaPowerManager::GetState);
    case Operation::SetState: return setOne(c, &IOcaPowerManager::SetState);
    case Operation::GetComponentVersions: return getComponentVersions(c);
    case Operation::GetSerialNumber: return getOne(c, &IOcaDeviceManager::GetSerialNumber);
    case Operation::GetDeviceName: return getOne(c, &IOcaDeviceManager::GetDeviceName);
    case Operation::SetDeviceName: return setOne(c, &IOcaDeviceManager::SetDeviceName);
    case Operation::GetModelDescription: return getModelDescription(c);
    case Operation::GetManagers: return getManagers(c);
    case Operation::AddSubscription: return addSubscription(c);
    case Operation::RemoveSubscription: return removeSubscription(c);
    case Operation::OnEvent: break;  // the device has no event handlers of its own
    }
    return failed(Status::NotImplemented);
}

}  // namespace

Outcome execute(IOcaDevice& device, const Ocp1::Command& command, Subscriber* subscriber)
{
    // An unknown object number answers BadONo before anything else is looked at.
    const auto object = lookUp(device, command.targetONo);
    if (!object) return failed(Status::BadONo);
    // The method ID is resolved against the kind nearestKnownClass gives for the object's class
    // ID. A method ID with no operation for that kind answers NotImplemented, and its outcome
    // carries no operation.
    const auto operation = Ocp1::operationOf(Ocp1::nearestKnownClass(object->GetClassID()).kind, command.methodID);
    if (!operation) return failed(Status::NotImplemented);
    Outcome outcome;
    // Both the Call's construction and the handler run inside the try, so their exceptions all
    // become wire statuses here.
    try {
        Call call(device, *object, command, subscriber);
        outcome = perform(*operation, call);
    } catch (const Ocp1::DecodeError&) {
        outcome = failed(Status::BadFormat);
    } catch (const std::exception& e) {
        // Results that have no wire form (EncodeError) or an object that failed outright.
        KORVO_LOG(Warning) << "OCP.1 front: " << Ocp1::nameOf(*operation) << " on " << command.targetONo
                           << " failed: " << e.what();
        outcome = failed(Status::ProcessingFailed);
    }
    // The operation is stamped on every outcome that got this far, including BadFormat and
    // ProcessingFailed ones.
    outcome.operation = operation;
    return outcome;
}

std::optional<Ocp1::ClassKind> classKindOf(IOcaDevice& device, Ocp1::ONo ono)
{
    // An unknown object number gives nullopt. Otherwise the kind is the same one execute uses to
    // resolve method IDs.
    const auto object = lookUp(device, ono);
    if (!object) return std::nullopt;
    return Ocp1::nearestKnownClass(object->GetClassID()).kind;
}

}  // namespace Ocp1SimFront
