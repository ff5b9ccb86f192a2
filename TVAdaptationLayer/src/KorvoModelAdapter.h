#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "IEventHandler.h"
#include "ITVALFrame.h"
#include "ITovaImpedanceSweepHistoryAccessor.h"
#include "Identifier.h"
#include "TVALEventSink.h"
#include "TVALPermMapSeqIDGenerator.h"

namespace DeviceLayer {
class IDeviceManager;
}

namespace TVAL {

// The user interface's model of the amplifiers: one frame per managed device, with its channels. Answers
// the frame, channel and impedance documents, carries out frame commands and jobs, follows the device
// layer's managed devices and keeps the frames' data in projects.
//
// Lock order: the model mutex, then a device's lock (frames take it). The operations of the first group
// take the model mutex themselves; the others expect the caller to hold it (the layer's system
// operations) or run during a project recall that the layer holds it for.
class KorvoModelAdapter {
public:
    struct Services {
        std::function<DeviceLayer::IDeviceManager&()> deviceManager;
    };
    // Makes the frame of a managed device, with its id from the generator; null when the device is gone.
    using FrameFactory = std::function<std::shared_ptr<ITVALFrame>(const std::shared_ptr<ITVALIDGenerator>& ids,
                                                                   const Common::Identifier& deviceId)>;
    using Segments = std::vector<std::string>;

    // `createIncomingFrame` makes the temporary frames on out-of-sync devices' live instances that the
    // sync job compares; without it that job finds no differences.
    KorvoModelAdapter(Services services, FrameFactory createFrame, FrameFactory createIncomingFrame = {});

    // --- Taking the model mutex.
    // The documents' text: the lists are written one document at a time.
    std::string getFramesDocument(const Segments& segments);
    std::string getChannelsDocument(const Segments& segments);
    nlohmann::json getImpedancesDocument(const Segments& segments);
    // A virtual device of the model the request names, with its frame, written with the request.
    // UnsupportedOperationException without "model" or for a model the map does not know.
    nlohmann::json addFrame(const nlohmann::json& request);
    nlohmann::json updateChannelOfDevice(const std::string& text);
    nlohmann::json putFrame(const Segments& segments, const std::string& body);
    nlohmann::json putChannel(const Segments& segments, const std::string& body);
    void deleteFrame(const Segments& ids);
    void subscribeFrame(const std::string& id, const std::string& key);
    void unsubscribeFrame(const std::string& id, const std::string& key);
    void subscribeChannel(const std::string& id, const std::string& key);
    void unsubscribeChannel(const std::string& id, const std::string& key);
    // Runs the frame command or job the body describes; false when it names none.
    bool runJob(const std::string& body);
    bool allFramesAreSynced();
    // Every stored impedance sweep as one CSV table.
    std::string exportImpedanceSweepsCsv();
    bool anyFrameDirty();
    void attachEventSink(std::weak_ptr<Common::IEventHandler> sink);
    void detachEventSink(const std::weak_ptr<Common::IEventHandler>& sink);

    // --- With the model mutex held by the caller.
    std::mutex& getModelMutex() { return modelMutex; }
    // Before a recall: the frames go; the recall's restore makes them anew.
    void clearFrames() { frames.clear(); }
    void markSaved();
    bool isModified() const { return modelModified; }
    // Frames for managed devices that have none, and none for devices no longer managed.
    std::pair<std::set<std::string>, std::set<std::string>> synchronizeDeviceList();
    std::shared_ptr<ITVALFrame> createFrameForDevice(const Common::Identifier& deviceId);
    // The frames' project data, by device, and its return; `restore` makes frames with the stored ids.
    std::vector<std::uint8_t> store();
    void recall(const std::vector<std::uint8_t>& bytes);
    void restore();

    void setImpedanceHistory(std::weak_ptr<ITovaImpedanceSweepHistoryAccessor> history);

    // --- Events; any thread, no lock needed.
    void emitProjectState(bool dirty) const;
    void emitUiStates(const nlohmann::json& value) const;
    void emitJobStatus(const std::string& jobId, const std::string& status) const;
    void emitJobReport(const nlohmann::json& report) const;

private:
    std::shared_ptr<ITVALFrame> findFrame(const std::string& id);
    // `owner`, when given, receives the channel's frame.
    std::shared_ptr<ITVALChannel> findChannel(const std::string& id, std::shared_ptr<ITVALFrame>* owner = nullptr);
    // Visits the frames whose devices are still there, in id order; a frame whose device has gone is
    // left out and makes the list follow the device layer afterwards. Needs the model mutex.
    void forEachPresentFrame(const std::function<void(ITVALFrame&)>& visit);
    // `model` holds the model mutex; a soft reset lets go of it while it waits.
    void runFrameCommand(const nlohmann::json& body, const std::string& jobId, std::unique_lock<std::mutex>& model);
    void runRefreshJob(const std::string& jobId);
    void runSyncJob(const nlohmann::json& body, const std::string& jobId);
    // False when a device instance is gone.
    bool associate(ITVALFrame& configured, ITVALFrame& discovered);
    bool dissociate(ITVALFrame& frame);
    void handSinkToFrames(const std::weak_ptr<Common::IEventHandler>& sink);
    bool firmwareCompatible(const Common::Identifier& deviceId);

    Services services;
    FrameFactory createFrame;
    FrameFactory createIncomingFrame;
    std::mutex modelMutex;
    // Ordered by text ("10" before "9"), as the documents list them; guarded by modelMutex.
    std::map<std::string, std::shared_ptr<ITVALFrame>> frames;
    nlohmann::json savedModel;                          // guarded by modelMutex
    std::shared_ptr<TVALPermMapSeqIDGenerator> idGenerator;  // guarded by modelMutex
    std::weak_ptr<ITovaImpedanceSweepHistoryAccessor> impedanceHistory;
    // Read by every request through the project status.
    std::atomic<bool> modelModified{false};
    TVALEventSink eventSink;
};

}  // namespace TVAL
