#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ITVALChannel.h"
#include "ITVALEventEmitter.h"
#include "Identifier.h"

namespace Common {
class IDevice;
class IDeviceInstance;
}  // namespace Common

namespace TVAL {

// One amplifier as the user interface sees it: its values, channels, attributes kept in the project.
class ITVALFrame : public ITVALEventEmitter {
public:
    virtual std::string getId() = 0;
    // Soft reset of the amplifier; waits a bounded time for it to end.
    virtual void reset() = 0;
    // The two halves of reset(): the write, and the bounded wait, which needs no lock of the model.
    virtual void startReset() = 0;
    virtual void awaitReset() = 0;
    virtual bool isDirty() = 0;
    // The device is not out of sync.
    virtual bool isSynced() = 0;
    virtual void setDirty(bool dirty) = 0;
    virtual void notifyChanged() = 0;
    virtual void updateBridged() = 0;
    virtual nlohmann::json toJson() = 0;
    virtual void update(const nlohmann::json& body) = 0;
    virtual nlohmann::json getSummaryJson() = 0;
    virtual nlohmann::json getMonitoringJson() = 0;
    virtual nlohmann::json getPropertyJson(const std::string& key) = 0;
    // What the project keeps of the frame, and its return.
    virtual nlohmann::json getStoreData() = 0;
    virtual void recallData(const nlohmann::json& data) = 0;
    virtual std::vector<std::shared_ptr<ITVALChannel>> getChannels() = 0;
    virtual std::weak_ptr<Common::IDeviceInstance> getDeviceInstance() = 0;
    virtual std::weak_ptr<Common::IDevice> getDevice() = 0;
    virtual Common::Identifier getDeviceId() = 0;
    virtual Common::Identifier getDeviceInstanceId() = 0;
    virtual std::string getDeviceTypeName() = 0;
    virtual bool hasBel() = 0;
    virtual bool hasRpm() = 0;
    virtual bool hasBridge() = 0;
    virtual bool hasLoadPilot() = 0;
    // Whether the channel's block is still a member of the amplifier's channel list: between a block
    // leaving and the frame's rebuild the frame still holds its channel.
    virtual bool holdsChannelBlock(ITVALChannel& channel) = 0;
};

}  // namespace TVAL
