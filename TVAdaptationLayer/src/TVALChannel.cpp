/*
 * A channel of an amplifier frame, built over the device's OCA objects. createChannel reads the
 * channel block's role and makes one property binding per document key, each found through a role
 * lookup cache under that role. toJson merges the frame's summary, each binding's value and the
 * persisted attributes into the channel document. update writes a body back through the bindings,
 * and recallData and getAttributes carry the attributes to and from a project. Changes arrive
 * through the event proxy as onPropertyChanged, onObjectEvent and onDeviceUpdated, and leave as
 * update events through the event sink. LoadPilot calibration and impedance sweeps are started by
 * setting a switch and finished when its position event reports an end. Most methods hold the
 * device lock for their whole body.
 */
#include "TVALChannel.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "IOcaActuator.h"
#include "Logger.h"
#include "TVALDeviceFacts.h"
#include "TVALDeviceLock.h"
#include "TovaOcaActuatorProperty.h"
#include "TovaOcaPropertyException.h"
#include "TovaOcaSensorProperty.h"
#include "TovaOcaStaticSensorProperty.h"
#include "TovaOcaStatusSensorProperty.h"

using nlohmann::json;

namespace TVAL {
namespace {

using OCAModel::IOcaBooleanActuator;
using OCAModel::IOcaFloat32Actuator;
using OCAModel::IOcaFloat32Sensor;
using OCAModel::IOcaStringSensor;

using ChannelText = TovaOcaStaticSensorProperty<std::string>;
using ChannelStringSensor = TovaOcaSensorProperty<IOcaStringSensor, std::string>;
using ChannelFloatSensor = TovaOcaSensorProperty<IOcaFloat32Sensor, float>;
using ChannelFloatActuator = TovaOcaActuatorProperty<IOcaFloat32Actuator, float>;
using ChannelBooleanActuator = TovaOcaActuatorProperty<IOcaBooleanActuator, bool>;

// A change to one of these also republishes the frame's monitoring document in the same event.
const char* const channelStatusKeys[] = {"mon_amp_status", "mon_signal_status", "mon_load_status"};
// The bindings collected into monitoringProperties: a status and a reason each for amp, signal and
// load.
const char* const channelMonitoringKeys[] = {"mon_amp_status",    "mon_amp_reason",    "mon_signal_status",
                                             "mon_signal_reason", "mon_load_status",   "mon_load_reason"};

// key → value of a binding's JSON; null when the binding reported nothing.
json memberOf(const json& value, const std::string& key)
{
    if (!value.is_object()) return json();
    const auto it = value.find(key);
    return it == value.end() ? json() : *it;
}

std::string textOf(const json& value)
{
    return value.is_string() ? value.get<std::string>() : std::string();
}

bool isActuatorBinding(ITovaOcaProperty& property)
{
    // A binding counts as writable only while the object it refers to exists and is an actuator; a
    // released object counts as not writable.
    return std::dynamic_pointer_cast<OCAModel::IOcaActuator>(property.getObject().lock()) != nullptr;
}

std::uint64_t secondsSinceEpoch()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace

const std::vector<std::string>& TVALChannel::persistedAttributeKeys()
{
    // Values kept on the channel beside the live bindings. update stores them, toJson copies them
    // into the document after the bindings, and recallData restores them. None of these keys is
    // also a binding key.
    static const std::vector<std::string> keys = {
        "flexi_input_method", "flexi_burst_pow", "flexi_peak_curr",      "flexi_peak_pow",
        "flexi_aes_pow",      "flexi_rms_volt",  "ptg2_support",         "enabled_analyser",
        "last_impedance_sweep", "model",         "sensitivity",          "amp_max_out_voltage",
        "flexi_amp_max_out_voltage", "flexi_protected", "tags",          "zone"};
    return keys;
}

TVALChannel::TVALChannel(std::string id, TVALObjectServices services) : id(std::move(id)), services(std::move(services)) {}

std::shared_ptr<TVALChannel> TVALChannel::createChannel(const std::weak_ptr<ITVALFrame>& frame, std::string id,
                                                        const std::weak_ptr<OCAModel::IOcaBlock>& block,
                                                        const Context& context)
{
    // Three checks come before the channel is made: frame and block still alive, device instance
    // alive, role readable. A failure throws TVALObjectException with nothing built or subscribed.
    const auto owner = frame.lock();
    const auto channelBlock = block.lock();
    if (!owner || !channelBlock) throw TVALObjectException("Invalid frame and/or channel while creating channel.");
    const auto instance = owner->getDeviceInstance().lock();
    if (!instance) throw TVALObjectException("Invalid frame while creating channel.");
    std::string role;
    if (!OCAModel::isOk(channelBlock->GetRole(role)))
        throw TVALObjectException("Invalid channel status while creating channel.");

    auto channel = std::make_shared<TVALChannel>(std::move(id), context.services);
    channel->eventProxy = TVALDeviceInstanceEventProxy::create(owner->getDeviceId(), owner->getDeviceInstanceId(), channel,
                                                               context.services.subscriptions);
    channel->frame = frame;
    channel->block = block;
    channel->device = owner->getDevice();
    channel->deviceId = owner->getDeviceId();
    // objectNumber keeps the block's OCA object number.
    channel->objectNumber = channelBlock->GetObjectNumber();
    channel->frameHasLoadPilot = context.loadPilot;

    // When the caller supplied no role cache, the copy gets one built from the device instance.
    // Channels created with the same cache therefore share it.
    Context local = context;
    if (!local.roles) local.roles = Common::DeviceUtils::RoleToOcaObjectIDLookupCache::Create(*instance);
    const auto& roles = *local.roles;
    if (context.loadPilot) {
        // A switch that is missing or of another type gives object number 0.
        const auto objectNumberOf = [](const std::weak_ptr<OCAModel::IOcaSwitch>& measurement) -> OCAModel::OcaONo {
            const auto locked = measurement.lock();
            return locked ? locked->GetObjectNumber() : 0;
        };
        // dynamic_pointer_cast gives null when the role names another kind of object;
        // startMeasurement then throws for that switch.
        channel->loadPilotSwitch =
            std::dynamic_pointer_cast<OCAModel::IOcaSwitch>(roles.Find(role + ".LoadPilot.Calibration").lock());
        channel->sweepSwitch =
            std::dynamic_pointer_cast<OCAModel::IOcaSwitch>(roles.Find(role + ".ImpedanceSweep.Measurement").lock());
        channel->loadPilotObjectNumber = objectNumberOf(channel->loadPilotSwitch);
        channel->sweepObjectNumber = objectNumberOf(channel->sweepSwitch);
        channel->eventProxy->subscribeObject(channel->loadPilotObjectNumber);
        channel->eventProxy->subscribeObject(channel->sweepObjectNumber);
        channel->sweepData = std::dynamic_pointer_cast<OCAModel::IOcaVeskImpedanceSweepDataSensor>(
            roles.Find(role + ".ImpedanceSweep.Data").lock());
    }
    // buildProperties dereferences local.roles, which is set by this point.
    channel->buildProperties(role, local);
    // monitoringProperties and bridgedProperty hold raw pointers into `properties`, which stay
    // valid while the channel keeps that list.
    for (const auto& property : channel->properties) {
        const auto& key = property->getKey();
        if (std::find(std::begin(channelMonitoringKeys), std::end(channelMonitoringKeys), key) !=
            std::end(channelMonitoringKeys))
            channel->monitoringProperties.push_back(property.get());
        if (key == "bridged") channel->bridgedProperty = property.get();
    }
    // Subscriptions start only once every list is complete, so an early change notification finds
    // the bindings in place.
    for (const auto& property : channel->properties) channel->eventProxy->subscribeProperty(property);
    channel->eventProxy->subscribeDeviceUpdate();
    return channel;
}

void TVALChannel::buildProperties(const std::string& role, const Context& context)
{
    // The push order is the order in which toJson writes members and update applies them. Static
    // texts fill keys that have no OCA object.
    const auto& roles = *context.roles;
    auto& p = properties;
    const auto at = [&](const std::string& suffix) { return role + suffix; };
    p.push_back(ChannelText::create("frame_type", "vesk"));
    p.push_back(TovaOcaActuatorProperty<OCAModel::IOcaStringActuator, std::string>::create("name", at(".Label"), roles));
    p.push_back(ChannelStringSensor::create("mod_label", at(".ModuleName"), roles));
    p.push_back(ChannelStringSensor::create("dsp_label", at(".DspName"), roles));
    // The frame status and reason use the device-wide "Dev.Status" roles, not the channel's role,
    // so every channel of a frame reads the same objects for them.
    p.push_back(TovaOcaStatusSensorProperty::create("mon_frame_status", "Dev.Status.Status", roles));
    p.push_back(ChannelStringSensor::create("mon_frame_reason", "Dev.Status.StatusReason", roles));
    // These fixed texts are overwritten by applyRouting in toJson.
    p.push_back(ChannelText::create("routed_name", "Unrouted"));
    p.push_back(ChannelText::create("routing", "unrouted"));
    p.push_back(ChannelText::create("channel_id", id));
    p.push_back(TovaOcaStatusSensorProperty::create("mon_amp_status", at(".Status.Status"), roles));
    p.push_back(ChannelStringSensor::create("mon_amp_reason", at(".Status.StatusReason"), roles));
    p.push_back(TovaOcaStatusSensorProperty::create("mon_load_status", at(".Status.LoadStatus"), roles));
    p.push_back(ChannelStringSensor::create("mon_load_reason", at(".Status.LoadStatusReason"), roles));
    p.push_back(TovaOcaStatusSensorProperty::create("mon_signal_status", at(".Status.SignalStatus"), roles));
    p.push_back(ChannelStringSensor::create("mon_signal_reason", at(".Status.SignalStatusReason"), roles));
    p.push_back(ChannelBooleanActuator::create("mute", at(".Mute"), roles));
    p.push_back(TovaOcaSensorProperty<OCAModel::IOcaLevelSensor, float>::create("gain", at(".AmpGain"), roles));
    p.push_back(TovaOcaActuatorProperty<OCAModel::IOcaGain, float>::create("attenuation", at(".Attenuation"), roles));
    p.push_back(ChannelFloatSensor::create("threshold", at(".ISVPL.Threshold"), roles));
    p.push_back(ChannelFloatSensor::create("actual_vpl_threshold", at(".ISVPL.ActualThreshold"), roles));
    p.push_back(TovaOcaActuatorProperty<OCAModel::IOcaSwitch, std::uint16_t>::create("profile", at(".ISVPL.Profile"), roles));
    p.push_back(TovaOcaSensorProperty<OCAModel::IOcaUint8Sensor, std::uint8_t>::create("temperature", at(".Status.TempLevel"),
                                                                                      roles));
    // LoadPilot bindings exist only when the frame supports it. The Low tone's objects map to t1_
    // keys and the High tone's to t2_ keys.
    if (context.loadPilot) {
        p.push_back(ChannelBooleanActuator::create("enabled_tones", at(".LoadPilot.Enabled"), roles));
        p.push_back(TovaOcaSensorProperty<OCAModel::IOcaUint64Sensor, std::uint64_t>::create(
            "last_calibrated", at(".LoadPilot.LastCalibrationTime"), roles));
        const std::string low = at(".LoadPilot.Low");
        p.push_back(ChannelFloatActuator::create("t1_cable_resistance", low + ".CableImpedance", roles));
        p.push_back(ChannelFloatSensor::create("t1_read_impedance", low + ".ReadImpedance", roles));
        p.push_back(ChannelFloatActuator::create("t1_frequency", low + ".Frequency", roles));
        p.push_back(ChannelFloatActuator::create("t1_ref_impedance", low + ".ReferenceImpedance", roles));
        p.push_back(ChannelFloatActuator::create("t1_upper_threshold", low + ".UpperThreshold", roles));
        p.push_back(ChannelFloatActuator::create("t1_lower_threshold", low + ".LowerThreshold", roles));
        p.push_back(ChannelFloatActuator::create("t1_amplitude", low + ".Amplitude", roles));
        p.push_back(ChannelFloatActuator::create("t1_factor", low + ".Factor", roles));
        const std::string high = at(".LoadPilot.High");
        p.push_back(ChannelFloatActuator::create("t2_cable_resistance", high + ".CableImpedance", roles));
        p.push_back(ChannelFloatSensor::create("t2_read_impedance", high + ".ReadImpedance", roles));
        p.push_back(ChannelFloatActuator::create("t2_frequency", high + ".Frequency", roles));
        p.push_back(ChannelFloatActuator::create("t2_amplitude", high + ".Amplitude", roles));
        p.push_back(ChannelFloatActuator::create("t2_ref_impedance", high + ".ReferenceImpedance", roles));
        p.push_back(ChannelFloatActuator::create("t2_upper_threshold", high + ".UpperThreshold", roles));
        p.push_back(ChannelFloatActuator::create("t2_lower_threshold", high + ".LowerThreshold", roles));
        p.push_back(ChannelFloatActuator::create("t2_factor", high + ".Factor", roles));
    }
    // Both branches make a binding keyed "bridged": a live sensor when the frame controls
    // bridging, a fixed "false" text otherwise.
    if (context.bridge) {
        p.push_back(TovaOcaSensorProperty<OCAModel::IOcaBooleanSensor, bool>::create("bridged", at(".Bridged"), roles));
        p.push_back(ChannelText::create("controls_bridge", "true"));
    } else {
        p.push_back(ChannelText::create("bridged", "false"));
        p.push_back(ChannelText::create("controls_bridge", "false"));
    }
    if (context.rpm) {
        p.push_back(ChannelFloatActuator::create("flexi_desired_vpl", at(".RPM.DesiredVPL"), roles));
        // Reads the same ".ISVPL.ActualThreshold" object as actual_vpl_threshold, under a second
        // key.
        p.push_back(ChannelFloatSensor::create("flexi_actual_vpl", at(".ISVPL.ActualThreshold"), roles));
        p.push_back(ChannelFloatActuator::create("flexi_crest_factor", at(".RPM.CrestFactor"), roles));
        p.push_back(ChannelFloatActuator::create("flexi_z_nominal_load", at(".RPM.ZNominalLoad"), roles));
    }
}

// Linear search that returns the first binding with the key, or null.
std::shared_ptr<ITovaOcaProperty> TVALChannel::findProperty(const std::string& key) const
{
    const auto it = std::find_if(properties.begin(), properties.end(),
                                 [&](const auto& property) { return property->getKey() == key; });
    return it == properties.end() ? nullptr : *it;
}

void TVALChannel::setEventSink(std::weak_ptr<Common::IEventHandler> sink)
{
    TVALDeviceLock lock(device, id);
    eventSink.attach(std::move(sink));
}

void TVALChannel::subscribeProperty(const std::string& key)
{
    TVALDeviceLock lock(device, id);
    // Does nothing without an event proxy, and an unknown key is ignored.
    if (!eventProxy) return;
    if (const auto property = findProperty(key)) eventProxy->subscribeProperty(property);
}

void TVALChannel::unsubscribeProperty(const std::string& key)
{
    TVALDeviceLock lock(device, id);
    if (!eventProxy) return;
    try {
        if (const auto property = findProperty(key)) eventProxy->unsubscribeProperty(property);
    } catch (const TovaOcaPropertyException& e) {
        // The binding's error is reported as a channel error that names the key.
        throw TVALChannelException(id, EventText::propertyError(e.message, key));
    }
}

json TVALChannel::toJson()
{
    TVALDeviceLock lock(device, id);
    const auto owner = frame.lock();
    // A released frame throws, since the document starts from the frame's summary.
    if (!owner) throw TVALChannelException(id, "Invalid frame while reading channel information.");
    return toJson(owner->getSummaryJson());
}

json TVALChannel::toJson(const json& frameSummary)
{
    TVALDeviceLock lock(device, id);
    // The copy's "id" is overwritten with the channel's own id.
    json result = frameSummary;
    result["id"] = id;
    std::string failures;
    // Every binding is tried, and each failure adds "<error>. " to one message. When any binding
    // fails, the exception is thrown after the document is built, and the document is discarded.
    for (const auto& property : properties) {
        try {
            property->appendTo(result);
        } catch (const TovaOcaPropertyException& e) {
            failures += EventText::propertyError(e.message, property->getKey()) + ". ";
        }
    }
    // The frame's summary has none of these members: what is there came from the channel's bindings.
    const std::string name = textOf(memberOf(result, "name"));
    const std::string moduleName = textOf(memberOf(result, "mod_label"));
    const std::string dspName = textOf(memberOf(result, "dsp_label"));
    if (attributes.is_object()) {
        for (const auto& key : persistedAttributeKeys()) {
            if (const auto it = attributes.find(key); it != attributes.end()) result[key] = *it;
        }
    }
    if (frameHasLoadPilot) result["ptg2_sequential_support"] = true;
    // Routing runs last, so the routed_name and routing texts from the bindings are replaced.
    applyRouting(result, name, moduleName, dspName);
    if (!failures.empty()) throw TVALChannelException(id, failures);
    return result;
}

void TVALChannel::applyRouting(json& document, const std::string& name, const std::string& moduleName,
                               const std::string& dspName)
{
    // A name wins when set. Otherwise module "A" with DSP "B" gives routed_name "A.B" and routing
    // "primary". If either is missing, the result is "Unrouted" and "unrouted".
    if (!name.empty()) {
        document["routed_name"] = name;
        document["routing"] = "primary";
    } else if (!moduleName.empty() && !dspName.empty()) {
        document["routed_name"] = moduleName + "." + dspName;
        document["routing"] = "primary";
    } else {
        document["routed_name"] = "Unrouted";
        document["routing"] = "unrouted";
    }
}

void TVALChannel::applyRouting(json& document)
{
    // Reads the live bindings, because a property event's document holds only the changed member;
    // a missing binding gives "".
    const auto valueOf = [&](const char* key) {
        const auto property = findProperty(key);
        return property ? textOf(memberOf(property->toJson(), key)) : std::string();
    };
    applyRouting(document, valueOf("name"), valueOf("mod_label"), valueOf("dsp_label"));
}

void TVALChannel::update(const json& body)
{
    TVALDeviceLock lock(device, id);
    // A body that is not an object changes nothing.
    if (!body.is_object()) return;
    const auto owner = frame.lock();
    std::string failures;
    for (const auto& property : properties) {
        // Only members the body names are written. Each success marks the frame dirty even when
        // another member fails.
        if (!body.contains(property->getKey())) continue;
        try {
            property->fromJson(body);
            if (owner) owner->setDirty(true);
        } catch (const TovaOcaPropertyException& e) {
            failures += EventText::propertyError(e.message, property->getKey()) + ". ";
        }
    }
    // After any binding failure, the exception leaves the body's persisted attributes unstored.
    if (!failures.empty()) throw TVALChannelException(id, failures);
    for (const auto& key : persistedAttributeKeys()) {
        const auto it = body.find(key);
        if (it == body.end()) continue;
        // Attributes are stored as given, with no type check, and each one stored marks the frame
        // dirty.
        attributes[key] = *it;
        if (owner) owner->setDirty(true);
    }
}

json TVALChannel::getMonitoringJson()
{
    TVALDeviceLock lock(device, id);
    // The result stays null when there are no monitoring bindings; a single failing read aborts
    // the whole document.
    json result;
    for (auto* property : monitoringProperties) {
        const auto& key = property->getKey();
        try {
            result[key] = memberOf(property->toJson(), key);
        } catch (const TovaOcaPropertyException& e) {
            throw TVALChannelException(id, EventText::propertyError(e.message, key));
        }
    }
    return result;
}

json TVALChannel::getBridgedJson()
{
    TVALDeviceLock lock(device, id);
    if (!bridgedProperty) return json();
    try {
        return bridgedProperty->toJson();
    } catch (const TovaOcaPropertyException& e) {
        throw TVALChannelException(id, EventText::propertyError(e.message, "bridged"));
    }
}

json TVALChannel::getAttributes()
{
    // Always an object carrying "id", even with no attributes; the stored attributes are copied,
    // not handed out.
    json copy = attributes.is_object() ? attributes : json::object();
    copy["id"] = id;
    return copy;
}

void TVALChannel::recallData(const json& data)
{
    // A recall replaces every attribute. Keys outside the persisted list are dropped, and data
    // that is not an object leaves none.
    attributes = json();
    if (!data.is_object()) return;
    for (const auto& key : persistedAttributeKeys()) {
        if (const auto it = data.find(key); it != data.end()) attributes[key] = *it;
    }
}

json TVALChannel::getPropertyJson(const std::string& key)
{
    TVALDeviceLock lock(device, id);
    const auto property = findProperty(key);
    // Only actuator bindings answer, with "profile" excluded even though it is one. Null
    // otherwise, which the sync comparison treats as missing.
    if (!property || key == "profile" || !isActuatorBinding(*property)) return json();
    try {
        return property->toJson();
    } catch (const TovaOcaPropertyException& e) {
        throw TVALChannelException(id, EventText::propertyError(e.message, key));
    }
}

void TVALChannel::startLoadPilotCalibration(const std::string& requestId)
{
    // The pending id is read by the device's event thread under the same lock.
    TVALDeviceLock lock(device, id);
    startMeasurement(loadPilotSwitch, loadPilotRequestId, requestId, "LoadPilot");
}

void TVALChannel::startImpedanceSweep(const std::string& requestId,
                                      std::weak_ptr<ITovaImpedanceSweepHistoryAccessor> listener)
{
    TVALDeviceLock lock(device, id);
    sweepListener = std::move(listener);
    startMeasurement(sweepSwitch, sweepRequestId, requestId, "ImpedanceSweep");
}

void TVALChannel::startMeasurement(const std::weak_ptr<OCAModel::IOcaSwitch>& measurement, std::string& pending,
                                   const std::string& requestId, const char* kind)
{
    // A missing switch throws with the same LoadPilotStatus message for calibrations and sweeps
    // alike.
    const auto stages = measurement.lock();
    if (!stages) throw TVALChannelException(id, "LoadPilotStatus OCA object does not exist");
    bool enabled = false;
    // `enabled` stays false when the query fails, so a failed query is handled like a disabled
    // position.
    stages->GetPositionEnabled(1, enabled);
    if (!enabled) {
        // A disabled start is answered "fail" at once, and any pending request of that kind is
        // dropped.
        sendRequestStatus(requestId, "fail");
        pending.clear();
        return;
    }
    // The pending id is set before the switch moves, so the position event that follows can find
    // it.
    pending = requestId;
    stages->SetPosition(1);
    KORVO_LOG(Info) << "Starting LoadPilot " << kind << " for channel: " << id;
}

void TVALChannel::sendRequestStatus(const std::string& requestId, const char* status)
{
    // A "requests" update that carries the request id and its status.
    eventSink.emitUpdate("requests", "attr", "status", {{"id", requestId}, {"status", status}});
}

namespace {

enum class Outcome { Running, Done, Failed };

// The measurement's stage: 0 finished, 1 to 4 running, anything else (or no switch to ask) failed.
Outcome measurementOutcome(const std::weak_ptr<OCAModel::IOcaSwitch>& measurement)
{
    const auto stages = measurement.lock();
    std::uint16_t position = 0, minimum = 0, maximum = 0;
    // A failed position read counts as failed; for example, 0 is done, 3 running and 7 failed.
    if (!stages || !OCAModel::isOk(stages->GetPosition(position, minimum, maximum))) return Outcome::Failed;
    if (position == 0) return Outcome::Done;
    return position >= 5 ? Outcome::Failed : Outcome::Running;
}

}  // namespace

void TVALChannel::onObjectEvent(OCAModel::OcaONo emitter, std::shared_ptr<OCAModel::OcaPropertyChangedEventData>)
{
    TVALDeviceLock lock(device, id);
    // Events from objects other than the two switches are ignored. A running stage sends nothing
    // and leaves the request pending.
    if (emitter == loadPilotObjectNumber) {
        const auto outcome = measurementOutcome(loadPilotSwitch);
        if (outcome == Outcome::Running) return;
        // Answers with the pending id as it stands, then clears it.
        sendRequestStatus(loadPilotRequestId, outcome == Outcome::Done ? "done" : "fail");
        loadPilotRequestId.clear();
    } else if (emitter == sweepObjectNumber) {
        const auto outcome = measurementOutcome(sweepSwitch);
        if (outcome == Outcome::Running) return;
        // A finished sweep sends its "done" through endSweep; the id is cleared after either
        // outcome.
        if (outcome == Outcome::Done) {
            endSweep();
        } else {
            sendRequestStatus(sweepRequestId, "fail");
        }
        sweepRequestId.clear();
    }
}

void TVALChannel::endSweep()
{
    // The time is recorded and "done" is sent before the reading is fetched, even when the reading
    // is never stored.
    const auto time = secondsSinceEpoch();
    attributes["last_impedance_sweep"] = time;
    sendRequestStatus(sweepRequestId, "done");
    const auto listener = sweepListener.lock();
    const auto data = sweepData.lock();
    if (!listener || !data) return;
    OCAModel::OcaSensorReadingState state{};
    // Only a reading whose state is Valid is added to the history.
    if (!OCAModel::isOk(data->GetReadingState(state)) || state != OCAModel::OcaSensorReadingState::Valid) return;
    ImpedanceSweep sweep;
    if (!OCAModel::isOk(data->GetReading(sweep.resistances, sweep.phases, sweep.frequencies))) return;
    sweep.timestamp = static_cast<std::int64_t>(time);
    // The history is keyed by the channel's id, the same text the CSV export looks sweeps up by.
    listener->addSweep(id, sweep);
}

void TVALChannel::onPropertyChanged(std::shared_ptr<ITovaOcaProperty> property,
                                    std::shared_ptr<OCAModel::OcaPropertyChangedEventData>)
{
    try {
        TVALDeviceLock lock(device, id);
        // Without an attached sink, nothing is read or sent.
        if (eventSink.current().expired()) return;
        const auto& key = property->getKey();
        const auto owner = frame.lock();
        json events = json::array();
        // For a status key, the frame's monitoring entry goes first, so one update carries both
        // the frame and the channel.
        const bool status = std::find(std::begin(channelStatusKeys), std::end(channelStatusKeys), key) !=
                            std::end(channelStatusKeys);
        if (status && owner) {
            events.push_back(EventText::updateEntry("frames", "id", owner->getId(), owner->getMonitoringJson()));
        }
        if (key == "bridged" && owner) owner->updateBridged();
        json obj = property->toJson();
        obj["id"] = id;
        // For a label change, the routing is recomputed from the live bindings, because the
        // event's document holds only the one label.
        if (key == "mod_label" || key == "dsp_label") applyRouting(obj);
        events.push_back(EventText::updateEntry("channels", "id", id, obj));
        eventSink.emit(EventText::update(events));
        // Only changes to writable bindings mark the frame dirty, and only after the event is
        // sent.
        if (owner && isActuatorBinding(*property)) owner->setDirty(true);
    } catch (const TovaOcaPropertyException& e) {
        // Errors on this event path are sent as error events instead of being thrown.
        eventSink.emit(EventText::propertyError(e.message, e.key));
    } catch (const TVALObjectException& e) {
        eventSink.emit(EventText::error(e.getMessage()));
    }
}

void TVALChannel::onDeviceUpdated()
{
    try {
        TVALDeviceLock lock(device, id);
        if (eventSink.current().expired()) return;
        // Defaults to "offline", which also stands when the frame is gone or the state is unknown.
        // Incompatible gives "error", Virtual and Offline stay "offline", and any other state
        // gives "online".
        std::string status = "offline";
        if (!frame.expired()) {
            const auto state = DeviceFacts::stateOf(services.deviceManager(), deviceId);
            if (state) {
                using DeviceLayer::DeviceManagerState;
                if (*state == DeviceManagerState::Incompatible) {
                    status = "error";
                } else if (*state != DeviceManagerState::Virtual && *state != DeviceManagerState::Offline) {
                    status = "online";
                }
            }
        }
        eventSink.emitUpdate("channels", "id", id, {{"id", id}, {"mon_network_status", status}});
    } catch (const TVALObjectException& e) {
        eventSink.emit(EventText::error(e.getMessage()));
    }
}

}  // namespace TVAL
