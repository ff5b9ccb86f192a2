/*
 * Presents one amplifier device instance as a frame. It binds the instance's objects to keyed
 * property bindings and channel objects, serves them as JSON documents, applies client updates and
 * stored data, and turns proxy events into update events on the sink. Building runs
 * buildProperties, then buildChannels, then subscribeAll; rebind repeats that sequence for a newly
 * active instance. Public operations take the recursive device lock, so nested calls re-enter it.
 * The bound instance has a mutex of its own, and resetMutex is never held while the device lock is
 * awaited.
 */
#include "TVALFrame.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "DeviceUtils.h"
#include "IOcaActuator.h"
#include "IOcaBooleanActuator.h"
#include "IOcaDeviceManager.h"
#include "IOcaSwitch.h"
#include "Logger.h"
#include "OcaKnownObjects.h"
#include "PresentChannel.h"
#include "RoleToOcaObjectIDLookupCache.h"
#include "TVALChannel.h"
#include "TVALDeviceFacts.h"
#include "TVALDeviceLock.h"
#include "TVALDeviceModelMap.h"
#include "TovaOcaActuatorProperty.h"
#include "TovaOcaChannelsBlockProperty.h"
#include "TovaOcaDeviceNameProperty.h"
#include "TovaOcaPropertyException.h"
#include "TovaOcaSensorProperty.h"
#include "TovaOcaStaticSensorProperty.h"
#include "TovaOcaStatusSensorProperty.h"

using nlohmann::json;
using DeviceLayer::DeviceManagerState;

namespace TVAL {
namespace {

using FrameText = TovaOcaStaticSensorProperty<std::string>;
using FrameSwitch = TovaOcaActuatorProperty<OCAModel::IOcaSwitch, std::uint16_t>;

// A reset gets 15 seconds in total; each 250 ms without a confirmation, the value itself is
// polled.
constexpr auto resetTimeout = std::chrono::seconds(15);
constexpr auto resetPoll = std::chrono::milliseconds(250);

// The frame's roll-up of its channels' states: the worst of each group, Fault first.
struct MonitoringGroup {
    const char* frameStatus;
    const char* channelStatus;
    const char* frameReason;
    const char* channelReason;
};
const MonitoringGroup monitoringGroups[] = {
    {"mon_chs_amp_status", "mon_amp_status", "mon_chs_amp_reason", "mon_amp_reason"},
    {"mon_chs_load_status", "mon_load_status", "mon_chs_load_reason", "mon_load_reason"},
    {"mon_chs_signal_status", "mon_signal_status", "mon_chs_signal_reason", "mon_signal_reason"},
};

// Fault (2) over Warning (1) over OK (0) over unknown (3, and anything else) over nothing.
int rankOf(const json& status)
{
    if (status.is_null()) return 0;
    // A string or other non-integer status ranks like unknown, above a missing one.
    if (!status.is_number_integer()) return 1;
    switch (status.get<std::int64_t>()) {
    case 0: return 2;
    case 1: return 3;
    case 2: return 4;
    default: return 1;
    }
}

json memberOf(const json& document, const std::string& key)
{
    if (!document.is_object()) return json();
    const auto it = document.find(key);
    // Missing keys and non-object documents give null, which rankOf puts lowest.
    return it == document.end() ? json() : *it;
}

void merge(json& into, const json& from)
{
    if (!from.is_object()) return;
    // Keys from the source overwrite keys of the same name already present.
    for (const auto& [key, value] : from.items()) into[key] = value;
}

void copyAttributes(json& into, const json& from, const std::vector<std::string>& keys)
{
    if (!from.is_object()) return;
    for (const auto& key : keys) {
        // Only listed keys that the source has are copied; absent ones leave the target untouched.
        if (const auto it = from.find(key); it != from.end()) into[key] = *it;
    }
}

std::string roleOf(const std::shared_ptr<ITVALChannel>& channel)
{
    const auto block = channel->getBlock().lock();
    std::string role;
    // An expired block or a failed role read gives the empty role, which getStoreData skips.
    if (!block || !OCAModel::isOk(block->GetRole(role))) return {};
    return role;
}

// The channel number of a member of "Dev.Channels": "Dev.Channels.<digits>", nothing else.
std::optional<unsigned long> channelNumberOf(const std::string& role)
{
    static const std::string prefix = "Dev.Channels.";
    if (role.size() <= prefix.size() || role.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const auto digits = role.substr(prefix.size());
    // At most nine digits keeps stoul inside a 32-bit unsigned long, so it cannot overflow; a role
    // ending in RPM fails the digit test. Example: "Dev.Channels.10" gives 10.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoul(digits);
}

}  // namespace

const std::vector<std::string>& TVALFrame::persistedAttributeKeys()
{
    // The only attributes a frame keeps: update, recallData and toJson all filter through these
    // keys.
    static const std::vector<std::string> keys = {
        "ptg2_support", "ptg2_sequential_support", "min_req_dico_version", "module_class", "frame_excluded",
        "frame_enabled", "amp_max_out_current", "amp_max_out_voltage", "tags", "room", "rack", "position",
        "__origin__", "flexi_mains_voltage"};
    return keys;
}

// The Private tag confines construction to createFrame, which wraps it in make_shared so
// weak_from_this works during building.
TVALFrame::TVALFrame(Private, TVALObjectServices services, std::weak_ptr<ITVALIDGenerator> idGenerator, std::string id,
                     const Common::Identifier& deviceId, const Common::Identifier& deviceInstanceId,
                     std::string deviceTypeName, std::weak_ptr<Common::IDeviceInstance> deviceInstance,
                     std::weak_ptr<Common::IDevice> device)
    : services(std::move(services)),
      id(std::move(id)),
      deviceId(deviceId),
      deviceTypeName(std::move(deviceTypeName)),
      device(std::move(device)),
      idGenerator(std::move(idGenerator)),
      deviceInstance(std::move(deviceInstance)),
      deviceInstanceId(deviceInstanceId)
{
}

std::shared_ptr<TVALFrame> TVALFrame::createFrame(TVALObjectServices services,
                                                  const std::weak_ptr<ITVALIDGenerator>& idGenerator,
                                                  const Common::Identifier& deviceId,
                                                  const Common::Identifier& deviceInstanceId, std::string deviceTypeName,
                                                  std::weak_ptr<Common::IDeviceInstance> deviceInstance,
                                                  std::weak_ptr<Common::IDevice> device)
{
    const auto ids = idGenerator.lock();
    if (!ids) throw TVALObjectException("Invalid id generator while attempting to create frame.");
    auto frame = std::make_shared<TVALFrame>(Private{}, std::move(services), idGenerator, ids->frameId(deviceId), deviceId,
                                             deviceInstanceId, std::move(deviceTypeName), std::move(deviceInstance),
                                             std::move(device));
    // Built under the device lock like every rebuild: the extension's threads report into it at once.
    TVALDeviceLock lock(frame->device, frame->id);
    // The frame passes itself as the handler; the proxy holds it weakly and so does not keep it
    // alive.
    frame->eventProxy =
        TVALDeviceInstanceEventProxy::create(deviceId, deviceInstanceId, frame, frame->services.subscriptions);
    try {
        frame->buildProperties();
        frame->buildChannels(false);
        frame->subscribeAll();
    } catch (const TovaOcaPropertyException& e) {
        // failBinding throws, so a binding failure aborts creation with a frame exception ending
        // in "(key)"; other exceptions pass through.
        frame->failBinding(e.message, e.key);
    }
    frame->attributes["__origin__"] = "discovery";
    // Cached so that updateBridged can emit only on a change.
    frame->bridged = frame->computeBridged();
    return frame;
}

void TVALFrame::failBinding(const std::string& message, const std::string& key) const
{
    throw TVALFrameException(id, EventText::propertyError(message, key));
}

std::shared_ptr<Common::IDeviceInstance> TVALFrame::boundInstance(const char* missing) const
{
    std::shared_ptr<Common::IDeviceInstance> instance;
    {
        std::lock_guard guard(instanceMutex);
        instance = deviceInstance.lock();
    }
    // Thrown after the guard is released; the argument names the operation that needed the
    // instance.
    if (!instance) throw TVALFrameException(id, missing);
    return instance;
}

std::weak_ptr<Common::IDeviceInstance> TVALFrame::getDeviceInstance()
{
    std::lock_guard guard(instanceMutex);
    return deviceInstance;
}

Common::Identifier TVALFrame::getDeviceInstanceId()
{
    std::lock_guard guard(instanceMutex);
    return deviceInstanceId;
}

void TVALFrame::buildProperties()
{
    // Clearing drops every binding, the channel list included, which buildChannels then recreates.
    properties.clear();
    const auto instance = boundInstance("Invalid frame while reading channels.");
    const auto roles = Common::DeviceUtils::RoleToOcaObjectIDLookupCache::Create(*instance);
    const auto bel = roles->Find("Dev.PSU.BEL").lock();
    // A role that resolves to object number 0 counts as absent.
    this->bel = bel && bel->GetObjectNumber() != 0;
    // RPM support requires the object to be a switch, not just present.
    rpm = std::dynamic_pointer_cast<OCAModel::IOcaSwitch>(roles->Find("Dev.Channels.RPM.Mode").lock()) != nullptr;

    using U8Sensor = TovaOcaSensorProperty<OCAModel::IOcaUint8Sensor, std::uint8_t>;
    auto& p = properties;
    p.push_back(TovaOcaDeviceNameProperty::create(
        TovaOcaProperty::objectOf(*instance, OCAModel::deviceManagerIdentification()), weak_from_this()));
    p.push_back(TovaOcaActuatorProperty<OCAModel::IOcaPowerManager, std::uint8_t>::create(
        "power_status", TovaOcaProperty::objectOf(*instance, OCAModel::powerManagerIdentification())));
    p.push_back(FrameText::create("frame_type", "vesk"));
    p.push_back(U8Sensor::create("temperature_psm", "Dev.PSU.Status.TempLevel", *roles));
    p.push_back(U8Sensor::create("temperature_slot", "Dev.Status.TempLevel", *roles));
    p.push_back(TovaOcaStatusSensorProperty::create("mon_frame_status", "Dev.Status.Status", *roles));
    p.push_back(TovaOcaSensorProperty<OCAModel::IOcaStringSensor, std::string>::create("mon_frame_reason",
                                                                                     "Dev.Status.StatusReason", *roles));
    // Without BEL the fuse keys come from no binding, so toJson leaves them out.
    if (this->bel) {
        p.push_back(TovaOcaActuatorProperty<OCAModel::IOcaFloat32Actuator, float>::create(
            "fuse_current_limit", "Dev.PSU.BEL.NomCurrent", *roles));
        p.push_back(FrameSwitch::create("fuse_type", "Dev.PSU.BEL.DesiredType", *roles));
        p.push_back(TovaOcaSensorProperty<OCAModel::IOcaFloat32Sensor, float>::create("fuse_actual_limit",
                                                                                    "Dev.PSU.BEL.ActualCurrent", *roles));
    }
    if (rpm) {
        p.push_back(FrameSwitch::create("flexi_mode", "Dev.Channels.RPM.Mode", *roles));
        p.push_back(FrameText::create("flexi_enabled", "1"));
        p.push_back(FrameText::create("flexi_mains_voltage", "230"));
    } else {
        p.push_back(FrameText::create("flexi_enabled", "0"));
    }
    p.push_back(TovaOcaActuatorProperty<OCAModel::IOcaBooleanActuator, bool>::create("selected", "Dev.Selected", *roles));
    // Kept outside properties, so toJson, update and getPropertyJson never reach it.
    softResetProperty =
        TovaOcaActuatorProperty<OCAModel::IOcaBooleanActuator, bool>::create("soft_reset", "Dev.Reset.Soft", *roles);
}

void TVALFrame::buildChannels(bool keepAttributes)
{
    const auto ids = idGenerator.lock();
    std::shared_ptr<Common::IDeviceInstance> instance;
    {
        std::lock_guard guard(instanceMutex);
        instance = deviceInstance.lock();
    }
    if (!instance || !ids)
        throw TVALFrameException(id, "Invalid frame and/or channel id generator while attempting to add channels.");

    // A channel whose block is still there keeps its attributes and its id across the rebuild.
    struct Kept {
        json attributes;
        std::string id;
    };
    // Keyed by object number, so a block keeps its channel's data even if its position in the list
    // changes.
    std::map<OCAModel::OcaONo, Kept> kept;
    if (keepAttributes) {
        // Only when requested: event-driven rebuilds and rebind keep data, creation starts empty.
        for (const auto& channel : channels) kept[channel->getObjectNumber()] = {channel->getAttributes(), channel->getId()};
    }
    channels.clear();

    // One lookup of the tree as it is now serves every channel.
    TVALChannel::Context context{services, Common::DeviceUtils::RoleToOcaObjectIDLookupCache::Create(*instance)};
    // Support is probed on channel 0 only and then applies to every channel.
    bridge = !context.roles->Find("Dev.Channels.0.Bridged").expired();
    loadPilot = !context.roles->Find("Dev.Channels.0.LoadPilot").expired();
    context.bridge = bridge;
    context.loadPilot = loadPilot;
    context.rpm = rpm;

    std::vector<std::pair<unsigned long, std::shared_ptr<OCAModel::IOcaBlock>>> blocks;
    if (const auto block = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(context.roles->Find("Dev.Channels").lock())) {
        std::vector<OCAModel::OcaObjectIdentification> members;
        block->GetMembers(members);
        for (const auto& member : members) {
            std::shared_ptr<OCAModel::IOcaRoot> object;
            try {
                // A member that no longer exists is skipped rather than failing the rebuild.
                object = instance->GetOcaObject(member).lock();
            } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
                continue;
            }
            std::string role;
            if (!object || !OCAModel::isOk(object->GetRole(role))) continue;
            const auto number = channelNumberOf(role);
            auto channelBlock = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(object);
            // Members that are not blocks, or whose role is not a numbered channel, are left out.
            if (number && channelBlock) blocks.emplace_back(*number, std::move(channelBlock));
        }
    }
    // Sorted numerically, so "Dev.Channels.10" follows "Dev.Channels.2" instead of preceding it as
    // text would; the stable sort keeps member order for equal numbers.
    std::stable_sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const auto sink = eventSink.current();
    for (std::size_t n = 0; n < blocks.size(); ++n) {
        const auto& block = blocks[n].second;
        const auto previous = kept.find(block->GetObjectNumber());
        // A new channel's id comes from its position n in the sorted list, not from its role:
        // roles 0, 1 and 3 get positions 0, 1 and 2.
        std::string channelId = previous != kept.end() ? previous->second.id
                                                       : ids->channelId(deviceId, static_cast<std::int32_t>(n));
        const auto channel = TVALChannel::createChannel(weak_from_this(), std::move(channelId), block, context);
        channel->setEventSink(sink);
        if (previous != kept.end()) channel->recallData(previous->second.attributes);
        channels.push_back(channel);
    }
    // The channel list's binding stays the one subscribed when the frame was bound.
    if (!findProperty("channels"))
        properties.push_back(TovaOcaChannelsBlockProperty::create("channels", "Dev.Channels", *instance, weak_from_this()));
}

void TVALFrame::subscribeAll()
{
    for (const auto& property : properties) eventProxy->subscribeProperty(findProperty(property->getKey()));
    eventProxy->subscribeDeviceUpdate();
    eventProxy->subscribeInstanceActivation();
    // Not in properties, so it is subscribed on its own; its changes end a reset in
    // onPropertyChanged.
    eventProxy->subscribeProperty(softResetProperty);
}

std::shared_ptr<ITovaOcaProperty> TVALFrame::findProperty(const std::string& key) const
{
    const auto it = std::find_if(properties.begin(), properties.end(),
                                 [&](const auto& property) { return property->getKey() == key; });
    return it == properties.end() ? nullptr : *it;
}

void TVALFrame::setEventSink(std::weak_ptr<Common::IEventHandler> sink)
{
    // Under the device lock, so a rebuild cannot interleave between the sink change and the
    // channels' update.
    TVALDeviceLock lock(device, id);
    eventSink.attach(sink);
    for (const auto& channel : channels) channel->setEventSink(sink);
}

void TVALFrame::subscribeProperty(const std::string& key)
{
    TVALDeviceLock lock(device, id);
    if (!eventProxy) return;
    if (const auto property = findProperty(key)) eventProxy->subscribeProperty(property);
}

void TVALFrame::unsubscribeProperty(const std::string& key)
{
    TVALDeviceLock lock(device, id);
    if (!eventProxy) return;
    try {
        if (const auto property = findProperty(key)) eventProxy->unsubscribeProperty(property);
    } catch (const TovaOcaPropertyException& e) {
        // Binding failures leave as frame exceptions naming the requested key.
        failBinding(e.message, key);
    }
}

void TVALFrame::reset()
{
    startReset();
    awaitReset();
}

void TVALFrame::startReset()
{
    {
        // Cleared before the write: a confirmation that comes at once must not be lost.
        std::lock_guard guard(resetMutex);
        resetDone = false;
        // The old target is dropped as well, so resetCleared cannot confirm against an actuator
        // from an earlier reset.
        resetTarget.reset();
    }
    TVALDeviceLock lock(device, id);
    // Right after a recall the device may have a new instance whose activation has not reached the
    // frame yet: a write to the replaced one would never be confirmed.
    if (boundToReplacedInstance(lock.get())) rebind(lock.get());
    // With no boolean actuator nothing is written, and awaitReset then runs to its timeout because
    // nothing can confirm.
    const auto actuator = std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(softResetProperty->getObject().lock());
    {
        std::lock_guard guard(resetMutex);
        resetTarget = actuator;
    }
    if (actuator) actuator->SetSetting(true);
}

void TVALFrame::awaitReset()
{
    const auto deadline = std::chrono::steady_clock::now() + resetTimeout;
    // Each round waits at most until the next poll or the deadline, whichever comes first.
    std::unique_lock guard(resetMutex);
    while (!resetCondition.wait_until(guard, std::min(deadline, std::chrono::steady_clock::now() + resetPoll),
                                      [&] { return resetDone; })) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw TVALFrameException(id, "Frame reset operation has timed out.");
        // A confirmation can pass unseen while an activation rebinds the frame: the value itself tells.
        guard.unlock();
        const bool cleared = resetCleared();
        guard.lock();
        if (cleared) break;
    }
    guard.unlock();
    // Reached only after a confirmation; a timeout throws before this and leaves the dirty flag
    // unchanged.
    setDirty(true);
}

bool TVALFrame::resetCleared()
{
    TVALDeviceLock lock(device, id);
    // The amplifier may have been replaced during the wait (a recall, a settings change): the reset
    // then goes again to the instance the device has now.
    if (boundToReplacedInstance(lock.get())) rebind(lock.get());
    const auto current = std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(softResetProperty->getObject().lock());
    std::shared_ptr<OCAModel::IOcaBooleanActuator> target;
    {
        std::lock_guard guard(resetMutex);
        target = resetTarget.lock();
        // The target follows the rebound actuator, so later polls read the instance the write now
        // goes to.
        if (current && current != target) resetTarget = current;
    }
    if (current && current != target) {
        // Written outside resetMutex; returning false keeps awaitReset waiting for the new
        // instance.
        current->SetSetting(true);
        return false;
    }
    bool resetting = true;
    // A failed read leaves resetting true, so only a successful read of false confirms.
    return target && OCAModel::isOk(target->GetSetting(resetting)) && !resetting;
}

bool TVALFrame::isSynced()
{
    TVALDeviceLock lock(device, id);
    // An unknown state counts as synced; only an explicit OutOfSync gives false.
    return DeviceFacts::stateOf(services.deviceManager(), deviceId) != DeviceManagerState::OutOfSync;
}

void TVALFrame::setDirty(bool value)
{
    // exchange returns the old value, so only a change from false to true emits project_dirty;
    // setting true again emits nothing, and false clears silently.
    if (value && !dirty.exchange(true)) {
        eventSink.emit(EventText::projectState(true));
        return;
    }
    dirty = value;
}

bool TVALFrame::computeBridged()
{
    return std::any_of(channels.begin(), channels.end(), [this](const auto& channel) {
        const auto bridgedJson = readIfPresent(*this, *channel, [](ITVALChannel& c) { return c.getBridgedJson(); });
        // One channel reporting bridged true makes the frame bridged; a channel with nothing to
        // read counts as not bridged.
        return bridgedJson && memberOf(*bridgedJson, "bridged") == true;
    });
}

void TVALFrame::updateBridged()
{
    TVALDeviceLock lock(device, id);
    const bool state = computeBridged();
    if (state == bridged) return;
    bridged = state;
    eventSink.emitUpdate("frames", "id", id, {{"id", id}, {"bridged", state}});
}

TVALFrame::DeviceView TVALFrame::viewOf(Common::IDevice& locked)
{
    DeviceView view;
    view.state = DeviceFacts::stateOf(services.deviceManager(), deviceId);
    view.firmware = DeviceFacts::firmwareOf(locked, *boundInstance("Invalid frame while reading firmware manager."));
    return view;
}

std::string TVALFrame::readSerialNumber(const std::optional<DeviceManagerState>& state)
{
    // An empty state passes both comparisons and reads the serial; the dereference in the log runs
    // only when a state is present.
    if (state == DeviceManagerState::NotReady || state == DeviceManagerState::Virtual) {
        KORVO_LOG(Debug) << "Skipping GetSerialNumber, deviceState == " << static_cast<int>(*state) << ".";
        return {};
    }
    const auto instance = boundInstance("Invalid frame while reading device manager.");
    const auto manager = std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(
        TovaOcaProperty::objectOf(*instance, OCAModel::deviceManagerIdentification()).lock());
    if (!manager) throw TVALFrameException(id, "Invalid device manager while attempting to read device manager.");
    std::string serial;
    manager->GetSerialNumber(serial);
    KORVO_LOG(Debug) << "GetSerialNumber: '" << serial << "'.";
    return serial;
}

void TVALFrame::addDeviceFacts(json& document, const DeviceView& view)
{
    // device_id holds the device manager's serial number, while serial_number comes from the
    // firmware list below.
    document["device_id"] = readSerialNumber(view.state);
    std::string serial;
    if (view.firmware) {
        for (const auto& version : *view.firmware) {
            // When several entries match, the last one wins; with none, serial_number stays empty.
            if (version.Component == 11) serial = std::to_string(version.Major);
        }
    }
    document["serial_number"] = serial;
    document["synced"] = view.state != DeviceManagerState::OutOfSync;
    OCAModel::OcaModelDescription description;
    const auto instance = boundInstance("Invalid frame while reading device manager.");
    if (const auto manager = std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(
            TovaOcaProperty::objectOf(*instance, OCAModel::deviceManagerIdentification()).lock())) {
        // A failed read, like a missing manager, leaves an empty description, giving model 0 and
        // an empty model name.
        if (!OCAModel::isOk(manager->GetModelDescription(description))) description = {};
    }
    document["model"] = TVALDeviceModelMap::getModelNumber(description.Name);
    document["model_name"] = description.Name;
    // With no known state, the network status is computed as if the device were in sync.
    document["mon_network_status"] =
        DeviceFacts::networkStatus(view.state.value_or(DeviceManagerState::InSync), view.firmware);
}

json TVALFrame::getSummaryJson()
{
    TVALDeviceLock lock(device, id);
    json result;
    if (const auto name = findProperty(TovaOcaDeviceNameProperty::Key)) {
        try {
            const json value = name->toJson();
            // The name counts only when the binding returns an object with a name member.
            if (value.is_object() && value.contains("name")) result["frame_name"] = value["name"];
        } catch (const TovaOcaPropertyException& e) {
            failBinding(e.message, e.key);
        }
    }
    result["frame_id"] = id;
    addDeviceFacts(result, viewOf(lock.get()));
    return result;
}

json TVALFrame::toJson()
{
    TVALDeviceLock lock(device, id);
    const auto view = viewOf(lock.get());
    // With no known state the frame reports a null document, not a partial one.
    if (!view.state) return json();
    json result;
    addDeviceFacts(result, view);
    result["id"] = id;
    result["dico_version"] = view.firmware ? DeviceFacts::majorOf(*view.firmware, 7) : 0u;
    // Also refreshes the cached flag that updateBridged compares against.
    bridged = computeBridged();
    result["bridged"] = bridged;
    // Binding keys come first, monitoring roll-ups overwrite matching keys, and persisted
    // attributes are copied last, so a stored flexi_mains_voltage replaces the 230 the static
    // binding reports.
    for (const auto& property : properties) {
        try {
            property->appendTo(result);
        } catch (const TovaOcaPropertyException& e) {
            // Reported under the binding's own key, not the key carried by the exception.
            failBinding(e.message, property->getKey());
        }
    }
    merge(result, getMonitoringJson());
    copyAttributes(result, attributes, persistedAttributeKeys());
    return result;
}

json TVALFrame::getMonitoringJson()
{
    TVALDeviceLock lock(device, id);
    json result;
    for (const auto& channel : channels) {
        const auto monitoring =
            readIfPresent(*this, *channel, [](ITVALChannel& c) { return c.getMonitoringJson(); });
        if (!monitoring) continue;
        for (const auto& group : monitoringGroups) {
            const json status = memberOf(*monitoring, group.channelStatus);
            // The strict comparison keeps the first channel on a tie: channel 0 at Warning and
            // channel 1 at Fault give Fault with channel 1's reason, while two Faults keep channel
            // 0's reason.
            if (rankOf(memberOf(result, group.frameStatus)) < rankOf(status)) {
                result[group.frameStatus] = status;
                result[group.frameReason] = memberOf(*monitoring, group.channelReason);
            }
        }
    }
    return result;
}

json TVALFrame::getPropertyJson(const std::string& key)
{
    TVALDeviceLock lock(device, id);
    for (const auto& property : properties) {
        if (property->getKey() != key) continue;
        const auto object = property->getObject().lock();
        // Only bindings on actuators or the device manager can be read singly; for any other key
        // the result is null.
        if (!std::dynamic_pointer_cast<OCAModel::IOcaActuator>(object) &&
            !std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(object))
            continue;
        try {
            return property->toJson();
        } catch (const TovaOcaPropertyException& e) {
            failBinding(e.message, key);
        }
    }
    return json();
}

void TVALFrame::update(const json& body)
{
    TVALDeviceLock lock(device, id);
    if (!body.is_object()) return;
    for (const auto& property : properties) {
        const auto& key = property->getKey();
        if (!body.contains(key)) continue;
        try {
            // Each binding receives the whole body and picks out its own key.
            property->fromJson(body);
        } catch (const TovaOcaPropertyException& e) {
            failBinding(e.message, key);
        }
        // Power is switched for the moment, not kept in the project.
        if (key != "power_status") setDirty(true);
    }
    for (const auto& key : persistedAttributeKeys()) {
        const auto it = body.find(key);
        if (it == body.end()) continue;
        // Values are stored as given, and each one marks the project dirty.
        attributes[key] = *it;
        setDirty(true);
    }
}

json TVALFrame::getStoreData()
{
    TVALDeviceLock lock(device, id);
    // The stored channels and id are replaced below by the current ones.
    json data = attributes.is_object() ? attributes : json::object();
    json byRole = json::object();
    for (const auto& channel : channels) {
        const auto role = roleOf(channel);
        if (!role.empty()) byRole[role] = channel->getAttributes();
    }
    data["channels"] = std::move(byRole);
    data["id"] = id;
    return data;
}

void TVALFrame::recallData(const json& data)
{
    TVALDeviceLock lock(device, id);
    // Reset first, so attributes missing from data are forgotten rather than kept.
    attributes = json();
    copyAttributes(attributes, data, persistedAttributeKeys());
    const auto stored = data.is_object() ? data.find("channels") : data.end();
    if (!data.is_object() || stored == data.end()) return;
    std::map<std::string, std::shared_ptr<ITVALChannel>> byRole;
    // emplace keeps the first channel for a repeated role, including the empty role of unreadable
    // blocks.
    for (const auto& channel : channels) byRole.emplace(roleOf(channel), channel);
    const auto recallInto = [&](const std::string& role, const json& value) {
        if (const auto it = byRole.find(role); it != byRole.end()) it->second->recallData(value);
    };
    if (stored->is_object()) {
        // Keyed by the block's role: "Dev.Channels.10" goes to channel 10, not to the eleventh key.
        for (const auto& [role, value] : stored->items()) recallInto(role, value);
    } else if (stored->is_array()) {
        // Array form: index n goes to the channel whose role is Dev.Channels.n, whatever its
        // position in the list.
        for (std::size_t n = 0; n < stored->size(); ++n) recallInto("Dev.Channels." + std::to_string(n), (*stored)[n]);
    }
}

std::vector<std::shared_ptr<ITVALChannel>> TVALFrame::getChannels()
{
    TVALDeviceLock lock(device, id);
    // A copy taken under the lock; later rebuilds do not change it.
    return channels;
}

std::shared_ptr<OCAModel::IOcaRoot> TVALFrame::findByRole(const std::string& role, const char* noInstance)
{
    // Throws when no instance is bound, while a missing object yields null.
    const auto instance = boundInstance(noInstance);
    try {
        const auto root = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(
            Common::DeviceUtils::FindOcaObject(*instance, OCAModel::rootBlockIdentification()));
        if (!root) return nullptr;
        const auto found = Common::DeviceUtils::FindByRole(*instance, *root, role);
        // Object number 0 means that no object has the role.
        if (found.ONo == 0) return nullptr;
        return instance->GetOcaObject(found).lock();
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        return nullptr;
    }
}

bool TVALFrame::hasBel()
{
    return findByRole("Dev.PSU.BEL", "Invalid frame while reading channels.") != nullptr;
}

bool TVALFrame::hasRpm()
{
    return std::dynamic_pointer_cast<OCAModel::IOcaSwitch>(
               findByRole("Dev.Channels.RPM.Mode", "Invalid frame while attempting to read RPM support.")) != nullptr;
}

bool TVALFrame::hasBridge()
{
    return findByRole("Dev.Channels.0.Bridged", "Invalid frame while attempting to read bridge mode support.") != nullptr;
}

bool TVALFrame::hasLoadPilot()
{
    return findByRole("Dev.Channels.0.LoadPilot", "Invalid frame while attempting to read load pilot mode support.") !=
           nullptr;
}

void TVALFrame::onPropertyChanged(std::shared_ptr<ITovaOcaProperty> property,
                                  std::shared_ptr<OCAModel::OcaPropertyChangedEventData> eventData)
{
    try {
        // Failures become error events below, since this runs on an event thread with no caller to
        // receive them.
        TVALDeviceLock lock(device, id);
        // A pointer comparison, so only the binding from the latest buildProperties is recognised.
        if (property == softResetProperty) {
            // The amplifier ends a soft reset by clearing the value it was given.
            const auto actuator = std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(property->getObject().lock());
            bool resetting = true;
            // Only a successful read of false counts; a reset change produces no update event and
            // does not mark the project dirty.
            if (actuator && OCAModel::isOk(actuator->GetSetting(resetting)) && !resetting) {
                std::lock_guard guard(resetMutex);
                resetDone = true;
                resetCondition.notify_all();
            }
            return;
        }
        // The channel list follows the device whether or not a stream listens.
        const auto change = eventData ? eventData->ChangeType : OCAModel::OcaPropertyChangeType::CurrentChanged;
        if (property->getKey() == "channels" && (change == OCAModel::OcaPropertyChangeType::ItemAdded ||
                                                 change == OCAModel::OcaPropertyChangeType::ItemDeleted)) {
            buildChannels(true);
        }
        // toJson is read only while a sink is alive, so no device reads are made when nobody
        // listens.
        if (!eventSink.current().expired()) {
            json obj = property->toJson();
            obj["id"] = id;
            eventSink.emitUpdate("frames", "id", id, obj);
        }
        // Changes on actuators mark the project dirty; changes on sensors do not.
        if (std::dynamic_pointer_cast<OCAModel::IOcaActuator>(property->getObject().lock())) setDirty(true);
    } catch (const TovaOcaPropertyException& e) {
        eventSink.emit(EventText::propertyError(e.message, e.key));
    } catch (const TVALObjectException& e) {
        eventSink.emit(EventText::error(e.getMessage()));
    }
}

void TVALFrame::onDeviceUpdated()
{
    try {
        TVALDeviceLock lock(device, id);
        if (eventSink.current().expired()) return;
        eventSink.emitUpdate("frames", "id", id, toJson());
    } catch (const TVALObjectException& e) {
        eventSink.emit(EventText::error(e.getMessage()));
    }
}

void TVALFrame::onDeviceInstanceActivated()
{
    try {
        TVALDeviceLock lock(device, id);
        // The device lock is recursive, which lets rebind and onDeviceUpdated take it again.
        rebind(lock.get());
        onDeviceUpdated();
    } catch (const TovaOcaPropertyException& e) {
        eventSink.emit(EventText::propertyError(e.message, e.key));
    } catch (const TVALObjectException& e) {
        eventSink.emit(EventText::error(e.getMessage()));
    }
}

bool TVALFrame::holdsChannelBlock(ITVALChannel& channel)
{
    TVALDeviceLock lock(device, id);
    const auto list = findProperty("channels");
    const auto block = list ? std::dynamic_pointer_cast<OCAModel::IOcaBlock>(list->getObject().lock()) : nullptr;
    std::vector<OCAModel::OcaObjectIdentification> members;
    if (!block || !OCAModel::isOk(block->GetMembers(members))) return false;
    const auto number = channel.getObjectNumber();
    // Reads the block's members live, so a channel whose block has gone gives false even while the
    // channel list still holds it.
    return std::any_of(members.begin(), members.end(), [&](const auto& member) { return member.ONo == number; });
}

bool TVALFrame::boundToReplacedInstance(Common::IDevice& locked)
{
    const auto active = locked.getActiveInstance();
    std::lock_guard guard(instanceMutex);
    // With no active instance the frame keeps its current binding.
    return active.instance && (active.instanceId != deviceInstanceId || active.instance != deviceInstance.lock());
}

void TVALFrame::rebind(Common::IDevice& locked)
{
    const auto active = locked.getActiveInstance();
    {
        std::lock_guard guard(instanceMutex);
        // Changed together under instanceMutex, so readers on other threads never see a new
        // instance paired with the old id.
        deviceInstance = active.instance;
        deviceInstanceId = active.instanceId;
    }
    // A fresh proxy for the new instance id; this frame's later events arrive through it.
    eventProxy =
        TVALDeviceInstanceEventProxy::create(deviceId, active.instanceId, weak_from_this(), services.subscriptions);
    buildProperties();
    // Channels keep their attributes and ids when the new instance reuses the same block object
    // numbers.
    buildChannels(true);
    subscribeAll();
    // Attaches the same sink again so that the newly created channels receive it too.
    setEventSink(eventSink.current());
}

}  // namespace TVAL
