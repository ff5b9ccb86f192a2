/*
 * Keeps the model's frames in `frames`, keyed by frame id, and answers the routes' reads, writes,
 * subscriptions and jobs on them, mostly under modelMutex. Lookups skip frames whose device object
 * has expired, then call synchronizeDeviceList. That call drops those frames and creates frames
 * for managed devices that have none. Ids come from idGenerator. restore() rebuilds it from the
 * recalled model, so that createFrameForDevice, which also recalls each frame's saved data, gives
 * devices their stored ids back. Frames get the current event sink, and job outcomes are sent
 * through it.
 */
#include "KorvoModelAdapter.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "FreedMemory.h"
#include "IDeviceManager.h"
#include "IOcaFirmwareManager.h"
#include "JsonBody.h"
#include "SweepCsvExporter.h"
#include "SyncDifferences.h"
#include "KorvoIDGenerator.h"
#include "Logger.h"
#include "PresentChannel.h"
#include "TVALDeviceLock.h"
#include "TVALDeviceModelMap.h"
#include "TVALExceptions.h"

using nlohmann::json;

namespace TVAL {
namespace {

// Runs an operation of a frame or channel; their failures reach the route as internal errors.
template <typename Operation>
auto objectOperation(Operation&& operation) -> decltype(operation())
{
    // Only TVALObjectException is converted. URLNotFoundException and other exceptions pass
    // through unchanged.
    try {
        return operation();
    } catch (const TVALObjectException& e) {
        throw InternalErrorException(e.getMessage());
    }
}

// The frame of a device that is gone fails every operation; such a frame is not shown.
bool deviceGone(ITVALFrame& frame)
{
    return frame.getDevice().expired();
}

std::optional<json> documentOfPresent(ITVALFrame& frame, ITVALChannel& channel)
{
    return readIfPresent(frame, channel, [](ITVALChannel& present) { return present.toJson(); });
}

// The documents of one frame's present channels. Each starts with the frame's summary, read once for
// all of them (at the first channel, so that its failure is that channel's as for a single document).
class ChannelDocuments {
public:
    explicit ChannelDocuments(ITVALFrame& frame) : frame(frame) {}

    std::optional<json> of(ITVALChannel& channel)
    {
        return readIfPresent(frame, channel, [&](ITVALChannel& present) {
            // The summary is read at most once per ChannelDocuments and only when a channel is
            // present. A frame with no present channels never reads it.
            if (!summary) summary = frame.getSummaryJson();
            return present.toJson(*summary);
        });
    }

private:
    ITVALFrame& frame;
    std::optional<json> summary;
};

// A list written as text one document at a time: only one document of a list of thousands exists as
// a JSON value at any moment.
class JsonListText {
public:
    void add(const json& document)
    {
        // A size of 1 means only "[" has been written, so the first document gets no comma: "["
        // then "a", then ",b".
        text += text.size() == 1 ? "" : ",";
        text += dumpJson(document);
    }
    std::string finish()
    {
        text += ']';
        // The text is moved out, so the object is not reused after finish(). A list with no
        // documents gives "[]".
        return std::move(text);
    }

private:
    std::string text = "[";
};

// An integer member in decimal text: job and frame ids arrive as JSON integers.
std::string integerText(const json& body, const char* member)
{
    const auto& value = body.at(member);
    // 2.0 and "2" are rejected. The unsigned branch keeps values above the int64 range exact, and
    // -3 gives "-3".
    if (!value.is_number_integer()) throw std::invalid_argument(std::string("\"") + member + "\" is not an integer.");
    return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                      : std::to_string(value.get<std::int64_t>());
}

json floats(const std::vector<float>& values)
{
    json list = json::array();
    for (const float value : values) list.push_back(static_cast<double>(value));
    return list;
}

// The stored channels of a frame in channel order: an array as it stands, an object (keyed by block
// role) in the order of the channel numbers, so that "Dev.Channels.10" follows "Dev.Channels.9".
std::vector<const json*> channelsInOrder(const json& channels)
{
    // Each entry is keyed by (channel number, role), but the sort uses only the number. Array
    // entries all get 0, so their order stands.
    std::vector<std::pair<std::pair<int, std::string>, const json*>> ordered;
    if (channels.is_array()) {
        for (const auto& channel : channels) ordered.push_back({{0, ""}, &channel});
    } else if (channels.is_object()) {
        const std::string prefix = "Dev.Channels.";
        for (const auto& [role, channel] : channels.items()) {
            int number = -1;  // roles of another form keep their key order, before numbered ones
            // At most 9 digits keeps std::stoi inside int range. "Dev.Channels.12" gives 12.
            // "Dev.Channels." and "Dev.Channels.x" stay -1.
            if (role.rfind(prefix, 0) == 0 && role.size() > prefix.size() && role.size() - prefix.size() <= 9 &&
                role.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
                number = std::stoi(role.substr(prefix.size()));
            ordered.push_back({{number, role}, &channel});
        }
        // JSON objects iterate their keys in text order ("…10" before "…9"), and this sort
        // restores numeric order. Stability keeps the key order among entries with equal numbers.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto& a, const auto& b) { return a.first.first < b.first.first; });
    }
    std::vector<const json*> result;
    for (const auto& entry : ordered) result.push_back(entry.second);
    return result;
}

bool hasOrigin(ITVALFrame& frame, const char* origin)
{
    // Builds the whole frame document only to compare its "__origin__" member with `origin`. A
    // missing member counts as a different origin.
    const json document = frame.toJson();
    const auto it = document.find("__origin__");
    return it != document.end() && *it == origin;
}

}  // namespace

KorvoModelAdapter::KorvoModelAdapter(Services services, FrameFactory createFrame, FrameFactory createIncomingFrame)
    : services(std::move(services)),
      createFrame(std::move(createFrame)),
      createIncomingFrame(std::move(createIncomingFrame)),
      idGenerator(std::make_shared<TVALPermMapSeqIDGenerator>(1))
{
}

void KorvoModelAdapter::setImpedanceHistory(std::weak_ptr<ITovaImpedanceSweepHistoryAccessor> history)
{
    impedanceHistory = std::move(history);
}

// May call synchronizeDeviceList, which erases from frames, so it is called only with modelMutex
// held. The iterator is not used after that call.
std::shared_ptr<ITVALFrame> KorvoModelAdapter::findFrame(const std::string& id)
{
    const auto it = frames.find(id);
    if (it == frames.end()) return nullptr;
    if (deviceGone(*it->second)) {
        // Its device left without the list following yet: catch up, and answer as for an unknown frame.
        synchronizeDeviceList();
        return nullptr;
    }
    return it->second;
}

// The catch-up waits until after the loop, because synchronizeDeviceList erases from frames and
// would invalidate this iteration.
void KorvoModelAdapter::forEachPresentFrame(const std::function<void(ITVALFrame&)>& visit)
{
    bool stale = false;
    for (const auto& [id, frame] : frames) {
        if (deviceGone(*frame)) {
            stale = true;
            continue;
        }
        visit(*frame);
    }
    if (stale) synchronizeDeviceList();
}

// Returns the first match in frame-id order. `owner` is optional and is written only when a
// channel is found.
std::shared_ptr<ITVALChannel> KorvoModelAdapter::findChannel(const std::string& id, std::shared_ptr<ITVALFrame>* owner)
{
    bool stale = false;
    std::shared_ptr<ITVALChannel> found;
    for (const auto& [frameId, frame] : frames) {
        if (deviceGone(*frame)) {
            stale = true;
            continue;
        }
        for (const auto& channel : frame->getChannels()) {
            if (channel->getId() == id) {
                found = channel;
                if (owner) *owner = frame;
                break;
            }
        }
        if (found) break;
    }
    if (stale) synchronizeDeviceList();
    return found;
}

// One segment lists all frames; two give one frame; three with "channels" list its present
// channels; four give one of them. An unknown frame, an absent channel or another third segment
// gives URLNotFoundException.
std::string KorvoModelAdapter::getFramesDocument(const Segments& s)
{
    std::lock_guard guard(modelMutex);
    return objectOperation([&] {
        if (s.size() == 1) {
            JsonListText list;
            forEachPresentFrame([&](ITVALFrame& frame) { list.add(frame.toJson()); });
            return list.finish();
        }
        const auto frame = findFrame(s[1]);
        if (!frame) throw URLNotFoundException();
        if (s.size() == 2) return dumpJson(frame->toJson());
        if (s[2] != "channels") throw URLNotFoundException();
        const auto channels = frame->getChannels();
        if (s.size() == 3) {
            JsonListText list;
            ChannelDocuments documents(*frame);
            for (const auto& channel : channels) {
                if (auto document = documents.of(*channel)) list.add(*document);
            }
            return list.finish();
        }
        for (const auto& channel : channels) {
            if (channel->getId() != s[3]) continue;
            // A channel with a matching id that is not present ends the search and is reported as
            // not found.
            if (auto document = documentOfPresent(*frame, *channel)) return dumpJson(*document);
            break;
        }
        throw URLNotFoundException();
    });
}

// One segment lists the present channels of every present frame. Two segments look up one channel
// by id across all frames.
std::string KorvoModelAdapter::getChannelsDocument(const Segments& s)
{
    std::lock_guard guard(modelMutex);
    return objectOperation([&] {
        if (s.size() == 1) {
            JsonListText list;
            forEachPresentFrame([&](ITVALFrame& frame) {
                ChannelDocuments documents(frame);
                for (const auto& channel : frame.getChannels()) {
                    if (auto document = documents.of(*channel)) list.add(*document);
                }
            });
            return list.finish();
        }
        std::shared_ptr<ITVALFrame> frame;
        const auto channel = findChannel(s[1], &frame);
        if (!channel) throw URLNotFoundException();
        auto document = documentOfPresent(*frame, *channel);
        if (!document) throw URLNotFoundException();
        return dumpJson(*document);
    });
}

std::string KorvoModelAdapter::exportImpedanceSweepsCsv()
{
    std::lock_guard guard(modelMutex);
    // The history is checked before any frame is read; without it the export answers as not found.
    const auto history = impedanceHistory.lock();
    if (!history) throw URLNotFoundException();
    return objectOperation([&] {
        std::vector<SweepCsvExporter::FrameDocuments> documents;
        forEachPresentFrame([&](ITVALFrame& frame) {
            // Every present frame gets an entry, even one with no present channels. Each channel
            // document is paired with its channel id for the exporter.
            auto& entry = documents.emplace_back();
            entry.frame = frame.toJson();
            ChannelDocuments channelDocuments(frame);
            for (const auto& channel : frame.getChannels()) {
                if (auto document = channelDocuments.of(*channel)) {
                    entry.channels.push_back({channel->getId(), std::move(*document)});
                }
            }
        });
        return SweepCsvExporter(*history, std::move(documents)).build();
    });
}

json KorvoModelAdapter::getImpedancesDocument(const Segments& s)
{
    std::lock_guard guard(modelMutex);
    return objectOperation([&] {
        // The second segment is a channel id. Two segments give the latest sweep's resistances,
        // and "all" as the third gives every sweep with frequencies and phases.
        if (s.size() < 2) throw URLNotFoundException();
        const auto channel = findChannel(s[1]);
        const auto history = impedanceHistory.lock();
        if (!channel || !history) throw URLNotFoundException();
        const auto sweeps = history->getSweeps(channel->getId());
        if (s.size() == 2) {
            // The latest sweep: a later one replaces the choice only with a strictly later timestamp.
            const ImpedanceSweep* latest = nullptr;
            for (const auto& sweep : sweeps) {
                // Ties keep the earlier sweep in the list: timestamps 5, 7, 7 choose the first 7.
                // No sweeps gives an empty array.
                if (!latest || sweep.timestamp > latest->timestamp) latest = &sweep;
            }
            return latest ? floats(latest->resistances) : json::array();
        }
        // Any other third segment answers JSON null rather than not found.
        if (s[2] != "all") return json();
        json list = json::array();
        for (const auto& sweep : sweeps) {
            list.push_back({{"frequencies", floats(sweep.frequencies)},
                            {"phases", floats(sweep.phases)},
                            {"resistances", floats(sweep.resistances)}});
        }
        return list;
    });
}

json KorvoModelAdapter::updateChannelOfDevice(const std::string& text)
{
    std::lock_guard guard(modelMutex);
    return objectOperation([&] {
        const json request = parseJsonBody(text);
        // "device_id" is matched against channel ids. A missing member or one that is not a string
        // throws the JSON library's error, which objectOperation does not convert.
        const auto channel = findChannel(request.at("device_id").get<std::string>());
        // An unknown channel answers null, and nothing is updated.
        if (!channel) return json();
        channel->update(request);
        return channel->toJson();
    });
}

json KorvoModelAdapter::addFrame(const json& request)
{
    std::lock_guard guard(modelMutex);
    return objectOperation([&] {
        // "model" must be an integer, and "model_name" is optional. A pair the model map does not
        // know becomes UnsupportedOperationException.
        if (!request.is_object() || !request.contains("model")) throw UnsupportedOperationException();
        const auto model = request.at("model").get<std::int32_t>();
        const auto modelName = request.contains("model_name") ? request.at("model_name").get<std::string>() : "";
        std::string type;
        try {
            type = TVALDeviceModelMap::getModelName(model, modelName);
        } catch (const TVALDeviceModelMap::TVALDeviceModelMapNotFoundException&) {
            throw UnsupportedOperationException();
        }
        const auto device = services.deviceManager().createVirtualDevice(type);
        // createFrameForDevice already puts the frame into frames with the current event sink and
        // any saved data. The request is applied after that.
        const auto frame = createFrameForDevice(device->getDeviceId());
        if (!frame) throw InternalErrorException("No frame for the virtual device.");
        frame->update(request);
        // The answer is taken before the list is synchronized.
        json result = frame->toJson();
        synchronizeDeviceList();
        return result;
    });
}

json KorvoModelAdapter::putFrame(const Segments& s, const std::string& body)
{
    // The route is checked before the lock is taken, so a wrong path never waits on the model.
    if (s.size() != 2 || s[0] != "frames") throw URLNotFoundException();
    std::lock_guard guard(modelMutex);
    return objectOperation([&] {
        const auto frame = findFrame(s[1]);
        if (!frame) throw URLNotFoundException();
        frame->update(parseJsonBody(body));
        return frame->toJson();
    });
}

json KorvoModelAdapter::putChannel(const Segments& s, const std::string& body)
{
    if (s.size() != 2 || s[0] != "channels") throw URLNotFoundException();
    std::lock_guard guard(modelMutex);
    return objectOperation([&] {
        const auto channel = findChannel(s[1]);
        if (!channel) throw URLNotFoundException();
        channel->update(parseJsonBody(body));
        return channel->toJson();
    });
}

void KorvoModelAdapter::deleteFrame(const Segments& ids)
{
    // Exactly one id is expected; anything else, like an unknown id, is ignored silently.
    if (ids.size() != 1) return;
    std::lock_guard guard(modelMutex);
    objectOperation([&] {
        const auto frame = findFrame(ids[0]);
        if (!frame) return;
        services.deviceManager().unmanageDevice(frame->getDeviceId());
        modelModified = true;
        // Drops the frame here once its device is no longer among the managed ids.
        synchronizeDeviceList();
    });
}

void KorvoModelAdapter::subscribeFrame(const std::string& id, const std::string& key)
{
    std::lock_guard guard(modelMutex);
    objectOperation([&] {
        if (const auto frame = findFrame(id)) frame->subscribeProperty(key);
    });
}

void KorvoModelAdapter::unsubscribeFrame(const std::string& id, const std::string& key)
{
    std::lock_guard guard(modelMutex);
    objectOperation([&] {
        if (const auto frame = findFrame(id)) frame->unsubscribeProperty(key);
    });
}

void KorvoModelAdapter::subscribeChannel(const std::string& id, const std::string& key)
{
    std::lock_guard guard(modelMutex);
    objectOperation([&] {
        if (const auto channel = findChannel(id)) channel->subscribeProperty(key);
    });
}

void KorvoModelAdapter::unsubscribeChannel(const std::string& id, const std::string& key)
{
    std::lock_guard guard(modelMutex);
    objectOperation([&] {
        if (const auto channel = findChannel(id)) channel->unsubscribeProperty(key);
    });
}

bool KorvoModelAdapter::allFramesAreSynced()
{
    std::lock_guard guard(modelMutex);
    return objectOperation([&] {
        bool stale = false;
        bool synced = true;
        // The scan stops at the first frame that is not synced, so a gone frame after it is left
        // for a later catch-up. Gone frames never make the answer false.
        for (const auto& [id, frame] : frames) {
            if (deviceGone(*frame)) {
                stale = true;
            } else if (!frame->isSynced()) {
                synced = false;
                break;
            }
        }
        if (stale) synchronizeDeviceList();
        return synced;
    });
}

bool KorvoModelAdapter::anyFrameDirty()
{
    std::lock_guard guard(modelMutex);
    // Reads isDirty() of every frame in frames, without objectOperation or a catch-up.
    return std::any_of(frames.begin(), frames.end(), [](const auto& entry) { return entry.second->isDirty(); });
}

void KorvoModelAdapter::attachEventSink(std::weak_ptr<Common::IEventHandler> sink)
{
    std::lock_guard guard(modelMutex);
    eventSink.attach(sink);
    handSinkToFrames(sink);
}

void KorvoModelAdapter::detachEventSink(const std::weak_ptr<Common::IEventHandler>& sink)
{
    std::lock_guard guard(modelMutex);
    const auto current = eventSink.current();
    // Two weak pointers with neither owner_before the other share one owner. When `sink` is not
    // the current one, a stream that closes after a newer one attached leaves the newer sink in
    // place.
    if (current.owner_before(sink) || sink.owner_before(current)) return;  // another stream took over
    eventSink.detach(sink);
    handSinkToFrames({});
}

void KorvoModelAdapter::handSinkToFrames(const std::weak_ptr<Common::IEventHandler>& sink)
{
    // A frame that cannot take it must not keep the others from getting it.
    for (const auto& [id, frame] : frames) {
        // Frames of gone devices are skipped, since every operation on them fails.
        if (deviceGone(*frame)) continue;
        try {
            frame->setEventSink(sink);
        } catch (const TVALObjectException& e) {
            KORVO_LOG(Warning) << "Frame " << id << " keeps its former event stream: " << e.getMessage();
        }
    }
}

bool KorvoModelAdapter::runJob(const std::string& body)
{
    // A unique_lock, because runFrameCommand releases it during a factory reset. Its destructor
    // then does not unlock again.
    std::unique_lock guard(modelMutex);
    try {
        const json request = parseJsonBody(body);
        // A body that is not an object has no method and no "frame_id", so it answers false. Every
        // job kind needs an integer "id".
        const auto method = request.is_object() ? request.value("method", json()) : json();
        if (method == "sync") {
            runSyncJob(request, integerText(request, "id"));
        } else if (method == "refresh") {
            runRefreshJob(integerText(request, "id"));
        } else if (request.is_object() && request.contains("frame_id")) {
            runFrameCommand(request, integerText(request, "id"), guard);
        } else {
            return false;
        }
        return true;
    } catch (const TVALObjectException& e) {
        // Their standard description is empty: the message is what tells the user interface.
        throw InternalErrorException(e.getMessage());
    } catch (const std::exception& e) {
        // Every other std::exception also becomes an internal error, JSON parse and type errors
        // included.
        throw InternalErrorException(e.what());
    }
}

void KorvoModelAdapter::runFrameCommand(const json& body, const std::string& jobId, std::unique_lock<std::mutex>& model)
{
    const auto frame = findFrame(integerText(body, "frame_id"));
    // An unknown frame ends the job silently: no status is sent.
    if (!frame) return;
    const auto method = body.value("method", json());
    // Reads "channel_id" as an integer and looks for that channel only in this frame. Nothing is
    // found when the id belongs to another frame.
    const auto channelOfFrame = [&]() -> std::shared_ptr<ITVALChannel> {
        const std::string channelId = integerText(body, "channel_id");
        for (const auto& channel : frame->getChannels()) {
            if (channel->getId() == channelId) return channel;
        }
        return nullptr;
    };

    if (method == "set_power_status") {
        frame->update({{"power_status", body.at("power_status")}});
        emitJobStatus(jobId, "done");
    } else if (method == "factory_reset") {
        frame->startReset();
        // Up to 15 s for the amplifier's confirmation: the rest of the user interface goes on meanwhile.
        // This reference keeps the frame alive should it leave the model.
        model.unlock();
        frame->awaitReset();
        emitJobStatus(jobId, "done");
    } else if (method == "set_mute") {
        if (const auto channel = channelOfFrame()) {
            // Any nonzero integer mutes: 2 gives true. An unknown channel sends no status.
            channel->update({{"mute", body.at("mute").get<int>() != 0}});
            emitJobStatus(jobId, "done");
        }
    } else if (method == "assoc") {
        const auto discovered = findFrame(integerText(body, "with"));
        if (!discovered) return;
        bool done = false;
        // Only a frame of discovery origin takes another's settings. Otherwise the job reports
        // "fail" without changing anything.
        if (hasOrigin(*discovered, "discovery")) done = associate(*frame, *discovered);
        emitJobStatus(jobId, done ? "done" : "fail");
    } else if (method == "dissoc") {
        bool done = false;
        // Only a frame of "esp" origin can be dissociated; any other origin reports "fail".
        if (hasOrigin(*frame, "esp")) done = dissociate(*frame);
        emitJobStatus(jobId, done ? "done" : "fail");
    } else if (method == "calibrate") {
        if (const auto channel = channelOfFrame()) {
            // "ptg2" starts a load pilot calibration. Any other or missing type starts an
            // impedance sweep. Neither sends a status here.
            if (body.value("calibration_type", json()) == "ptg2") {
                channel->startLoadPilotCalibration(jobId);
            } else {
                channel->startImpedanceSweep(jobId, impedanceHistory);
            }
        }
    }
}

bool KorvoModelAdapter::associate(ITVALFrame& configured, ITVALFrame& discovered)
{
    // Both instances must still exist; otherwise nothing changes and the job fails.
    const auto configuredInstance = configured.getDeviceInstance().lock();
    const auto discoveredInstance = discovered.getDeviceInstance().lock();
    if (!configuredInstance || !discoveredInstance) return false;

    // Instances are only called with their own device's lock held, one device at a time.
    std::vector<std::uint8_t> settings;
    {
        // Each lock is released before the next is taken, so the two devices are never locked
        // together.
        TVALDeviceLock lock(configured.getDevice(), configured.getId());
        settings = configuredInstance->store();
    }
    const json data = configured.getStoreData();
    {
        TVALDeviceLock lock(discovered.getDevice(), discovered.getId());
        discoveredInstance->recall(settings);
    }
    discovered.recallData(data);
    // The configured device stops being managed. The sync below then drops its frame, and the
    // discovered frame keeps the recalled settings and data.
    services.deviceManager().unmanageDevice(configured.getDeviceId());
    discovered.notifyChanged();
    synchronizeDeviceList();
    return true;
}

bool KorvoModelAdapter::dissociate(ITVALFrame& frame)
{
    // Snapshots the frame's settings and store data before anything changes.
    const auto instance = frame.getDeviceInstance().lock();
    if (!instance) return false;

    std::vector<std::uint8_t> settings;
    {
        TVALDeviceLock lock(frame.getDevice(), frame.getId());
        settings = instance->store();
    }
    const json data = frame.getStoreData();
    // The virtual device takes the frame's device type, and a replacement frame is made for it at
    // once.
    const auto device = services.deviceManager().createVirtualDevice(frame.getDeviceTypeName());
    const auto replacement = createFrameForDevice(device->getDeviceId());
    {
        std::lock_guard guard(*device->getLock());
        const auto active = device->getActiveInstance().instance;
        // A virtual device without an active instance keeps its defaults, and the job still
        // reports success.
        if (active) active->recall(settings);
    }
    if (replacement) replacement->recallData(data);
    services.deviceManager().manageDevice(device->getDeviceId());
    // The original frame becomes of discovery origin, so a later "assoc" can target it.
    frame.update({{"__origin__", "discovery"}});
    if (replacement) replacement->notifyChanged();
    frame.notifyChanged();
    return true;
}

void KorvoModelAdapter::runRefreshJob(const std::string& jobId)
{
    auto& devices = services.deviceManager();
    int errorFrames = 0;
    // Unmanaged devices with compatible firmware become managed. Incompatible ones are only
    // counted, and ones that vanished meanwhile are skipped.
    for (const auto& id : devices.getUnmanagedDeviceIds()) {
        try {
            if (firmwareCompatible(id)) {
                devices.manageDevice(id);
            } else {
                ++errorFrames;
            }
        } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
            // Gone since it was listed.
        }
    }
    const auto [added, removed] = synchronizeDeviceList();
    // added_frames counts the frames this sync created, including any for devices that became
    // managed elsewhere.
    if (!added.empty() || !removed.empty()) modelModified = true;
    emitJobReport({{"id", jobId},
                   {"status", "done"},
                   {"discovery_report", {{"added_frames", added.size()}, {"error_frames", errorFrames}}}});
}

bool KorvoModelAdapter::firmwareCompatible(const Common::Identifier& deviceId)
{
    // A device that is no longer known throws DeviceNotFoundException, which runRefreshJob
    // catches.
    const auto device = services.deviceManager().getDevice(deviceId);
    std::lock_guard guard(*device->getLock());
    const auto instance = device->getActiveInstance().instance;
    if (!instance) return false;
    const auto object = instance->GetOcaObject(OCAModel::OcaObjectIdentification{3, {1, 3, 3}, 0}).lock();
    const auto firmware = std::dynamic_pointer_cast<OCAModel::IOcaFirmwareManager>(object);
    if (!firmware) return false;
    std::vector<OCAModel::OcaVersion> versions;
    firmware->GetComponentVersions(versions);
    // A component absent from the list counts as major 0, so a device listing neither component
    // passes.
    const auto major = [&](std::uint16_t component) -> std::uint32_t {
        for (const auto& version : versions) {
            if (version.Component == component) return version.Major;
        }
        return 0;
    };
    return major(6) == major(10);
}

void KorvoModelAdapter::runSyncJob(const json& body, const std::string& jobId)
{
    const auto status = body.value("status", json());
    auto& devices = services.deviceManager();
    if (status == "udic" || status == "udop") {
        // Each managed device gets the same resolution, 0 for "udic" and 1 for "udop".
        const std::int32_t resolution = status == "udic" ? 0 : 1;
        for (const auto& id : devices.getManagedDeviceIds()) devices.resolveOutOfSync(id, resolution);
        emitJobStatus(jobId, "done");
    } else if (status == "cancel") {
        emitJobStatus(jobId, "done");
    } else if (status == "start") {
        json differences;
        // Each frame gets a temporary frame for its device through createIncomingFrame, and
        // frameDifferences collects the differences. Without that factory, the report has no diff.
        for (const auto& [id, frame] : frames) {
            // Dropped after the comparison; it never gets an event sink.
            const auto incoming = createIncomingFrame ? createIncomingFrame(idGenerator, frame->getDeviceId()) : nullptr;
            if (incoming) frameDifferences(differences, *frame, *incoming);
        }
        json report = {{"id", jobId}, {"status", "done"}};
        // diff_result holds the differences as JSON text, not as a nested object, and is left out
        // when there are none.
        if (!differences.is_null() && !differences.empty()) report["diff_result"] = dumpJson(differences);
        emitJobReport(report);
        // The temporary frames of a large show take hundreds of mebibytes; give them back.
        Common::returnFreedMemoryToSystem();
    }
}

void KorvoModelAdapter::markSaved()
{
    // Takes no lock. It clears the dirty flag of every frame and the model flag together.
    for (const auto& [id, frame] : frames) frame->setDirty(false);
    modelModified = false;
}

std::shared_ptr<ITVALFrame> KorvoModelAdapter::createFrameForDevice(const Common::Identifier& deviceId)
{
    if (!createFrame) return nullptr;
    auto frame = createFrame(idGenerator, deviceId);
    if (!frame) return nullptr;
    // emplace keeps an existing entry with the same id. The sink and saved data still go to the
    // new frame.
    frames.emplace(frame->getId(), frame);
    frame->setEventSink(eventSink.current());
    const std::string key = Common::KorvoIDGenerator::toString(deviceId);
    // Saved data is looked up by the device id's text, the same key store() writes.
    if (savedModel.is_object() && savedModel.contains(key)) frame->recallData(savedModel[key]);
    return frame;
}

// Returns the ids of frames added and removed. With managed {A, B} and frames for {B, C}, a frame
// for A is created and C's frame is removed.
std::pair<std::set<std::string>, std::set<std::string>> KorvoModelAdapter::synchronizeDeviceList()
{
    KORVO_LOG(Debug) << "Synchronize Device List.";
    std::set<std::string> added;
    std::set<std::string> removed;
    // A frame whose device object is gone can never answer again, even when a device of that
    // identifier is managed once more: it makes way for a new one.
    for (auto it = frames.begin(); it != frames.end();) {
        if (deviceGone(*it->second)) {
            removed.insert(it->first);
            it = frames.erase(it);
        } else {
            ++it;
        }
    }
    auto managed = services.deviceManager().getManagedDeviceIds();
    std::vector<Common::Identifier> present;
    for (const auto& [id, frame] : frames) present.push_back(frame->getDeviceId());
    // std::set_difference needs both ranges sorted.
    std::sort(managed.begin(), managed.end());
    std::sort(present.begin(), present.end());

    std::vector<Common::Identifier> missing;
    std::set_difference(managed.begin(), managed.end(), present.begin(), present.end(), std::back_inserter(missing));
    for (const auto& deviceId : missing) {
        try {
            // A device whose frame cannot be made is logged and left out. It is tried again at the
            // next sync, since it is still missing then.
            if (const auto frame = createFrameForDevice(deviceId)) added.insert(frame->getId());
        } catch (const TVALFrameException& e) {
            KORVO_LOG(Warning) << "No frame for device " << Common::KorvoIDGenerator::toString(deviceId) << ": "
                               << e.getMessage();
        }
    }
    std::vector<Common::Identifier> gone;
    std::set_difference(present.begin(), present.end(), managed.begin(), managed.end(), std::back_inserter(gone));
    for (const auto& deviceId : gone) {
        // Removes the first frame found for that device id.
        const auto it = std::find_if(frames.begin(), frames.end(),
                                     [&](const auto& entry) { return entry.second->getDeviceId() == deviceId; });
        if (it == frames.end()) continue;
        removed.insert(it->first);
        frames.erase(it);
    }
    KORVO_LOG(Debug) << "Synchronize Device List Done.";
    return {added, removed};
}

std::vector<std::uint8_t> KorvoModelAdapter::store()
{
    json model;
    // Keys are device ids as text, so a recalled model finds each frame's data by device, whatever
    // its frame id.
    for (const auto& [id, frame] : frames) model[Common::KorvoIDGenerator::toString(frame->getDeviceId())] = frame->getStoreData();
    const std::string text = dumpJson(model);
    return {text.begin(), text.end()};
}

void KorvoModelAdapter::recall(const std::vector<std::uint8_t>& bytes)
{
    // Empty bytes give a null model, and frames then recall nothing. Text that is not JSON throws
    // the parse error.
    savedModel = bytes.empty() ? json() : json::parse(bytes.begin(), bytes.end());
}

void KorvoModelAdapter::restore()
{
    // A fresh generator, so ids handed out before do not carry over into the recalled model.
    idGenerator = std::make_shared<TVALPermMapSeqIDGenerator>(1);
    std::set<std::string> frameIds;
    std::set<std::string> channelIds;
    // A stored id comes back for its key, unless another key of the same kind took it already: two
    // frames under one id would leave one device without its frame.
    const auto keep = [&](std::set<std::string>& taken, const TVALPermMapSeqIDGenerator::Key& key, const json& stored) {
        // A stored id that is not a string is kept as its JSON text: 7 becomes "7".
        const std::string id = stored.is_string() ? stored.get<std::string>() : stored.dump();
        // The id is reserved even when it is a duplicate, so the generator does not hand it out
        // again.
        idGenerator->reserveId(id);
        if (!taken.insert(id).second) {
            KORVO_LOG(Warning) << "Stored id " << id << " of device " << Common::KorvoIDGenerator::toString(key.deviceId)
                               << " is taken already; a new one is given.";
            return;
        }
        idGenerator->setPermanentId(key, id);
    };
    if (savedModel.is_object()) {
        for (const auto& [key, value] : savedModel.items()) {
            const auto deviceId = Common::KorvoIDGenerator::parseId(key);
            if (value.contains("id")) keep(frameIds, {deviceId, false, 0}, value["id"]);
            const auto channels = value.find("channels");
            if (channels == value.end()) continue;
            std::int32_t n = 0;
            for (const auto& channel : channelsInOrder(*channels)) {
                if (channel->is_object() && channel->contains("id")) keep(channelIds, {deviceId, true, n}, (*channel)["id"]);
                // Counts every channel, with or without an id, so that positions match the channel
                // order of the device.
                ++n;
            }
        }
    }
    // Frames are created here for the managed devices, taking the permanent ids set above.
    synchronizeDeviceList();
}

void KorvoModelAdapter::emitProjectState(bool dirty) const
{
    eventSink.emit(EventText::projectState(dirty));
}

void KorvoModelAdapter::emitUiStates(const json& value) const
{
    // The value always goes out as "ui_states" item "1".
    eventSink.emitUpdate("ui_states", "id", "1", value);
}

void KorvoModelAdapter::emitJobStatus(const std::string& jobId, const std::string& status) const
{
    emitJobReport({{"id", jobId}, {"status", status}});
}

void KorvoModelAdapter::emitJobReport(const json& report) const
{
    // Every job outcome, plain status or full report, goes out as this one kind of update.
    eventSink.emitUpdate("requests", "attr", "status", report);
}

}  // namespace TVAL
