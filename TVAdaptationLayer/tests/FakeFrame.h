/*
 * Test doubles for the frame and channel interfaces. They answer only ids, the device id and the
 * channel list. Every other override throws std::logic_error through unused, so a test that
 * reaches unexpected behaviour fails with a message naming the fake rather than getting a default
 * value. FakeFrame builds one FakeChannel per given id and hands out the shared pointers.
 */
#pragma once

// A frame and its channels as far as bindings and event proxies look at them: ids and the device id.
// Everything else is not reached by those tests and fails loudly if it is.

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ITVALChannel.h"
#include "ITVALFrame.h"

namespace TVALTest {

class FakeChannel : public TVAL::ITVALChannel {
public:
    // The id given here is the only thing getId ever returns.
    explicit FakeChannel(std::string id) : id(std::move(id)) {}

    std::string getId() override { return id; }

    void setEventSink(std::weak_ptr<Common::IEventHandler>) override { unused(); }
    void subscribeProperty(const std::string&) override { unused(); }
    void unsubscribeProperty(const std::string&) override { unused(); }
    std::weak_ptr<OCAModel::IOcaBlock> getBlock() override { unused(); }
    OCAModel::OcaONo getObjectNumber() override { unused(); }
    nlohmann::json toJson() override { unused(); }
    nlohmann::json toJson(const nlohmann::json&) override { unused(); }
    void update(const nlohmann::json&) override { unused(); }
    nlohmann::json getMonitoringJson() override { unused(); }
    nlohmann::json getBridgedJson() override { unused(); }
    nlohmann::json getAttributes() override { unused(); }
    void recallData(const nlohmann::json&) override { unused(); }
    nlohmann::json getPropertyJson(const std::string&) override { unused(); }
    void startLoadPilotCalibration(const std::string&) override { unused(); }
    void startImpedanceSweep(const std::string&, std::weak_ptr<TVAL::ITovaImpedanceSweepHistoryAccessor>) override
    {
        unused();
    }

private:
    // Being [[noreturn]], it lets overrides that return a value end without a return statement.
    [[noreturn]] static void unused() { throw std::logic_error("not part of the fake channel"); }
    std::string id;
};

class FakeFrame : public TVAL::ITVALFrame {
public:
    // Channels are created in the order of the ids given; no ids gives a frame without channels.
    explicit FakeFrame(Common::Identifier deviceId, std::vector<std::string> channelIds = {}) : deviceId(deviceId)
    {
        for (auto& id : channelIds) channels.push_back(std::make_shared<FakeChannel>(std::move(id)));
    }

    // Returns a copy of the vector, but the channel objects are shared with the frame.
    std::vector<std::shared_ptr<TVAL::ITVALChannel>> getChannels() override { return channels; }
    Common::Identifier getDeviceId() override { return deviceId; }

    void setEventSink(std::weak_ptr<Common::IEventHandler>) override { unused(); }
    void subscribeProperty(const std::string&) override { unused(); }
    void unsubscribeProperty(const std::string&) override { unused(); }
    std::string getId() override { unused(); }
    void reset() override { unused(); }
    void startReset() override { unused(); }
    void awaitReset() override { unused(); }
    bool isDirty() override { unused(); }
    bool isSynced() override { unused(); }
    void setDirty(bool) override { unused(); }
    void notifyChanged() override { unused(); }
    void updateBridged() override { unused(); }
    nlohmann::json toJson() override { unused(); }
    void update(const nlohmann::json&) override { unused(); }
    nlohmann::json getSummaryJson() override { unused(); }
    nlohmann::json getMonitoringJson() override { unused(); }
    nlohmann::json getPropertyJson(const std::string&) override { unused(); }
    nlohmann::json getStoreData() override { unused(); }
    void recallData(const nlohmann::json&) override { unused(); }
    std::weak_ptr<Common::IDeviceInstance> getDeviceInstance() override { unused(); }
    std::weak_ptr<Common::IDevice> getDevice() override { unused(); }
    Common::Identifier getDeviceInstanceId() override { unused(); }
    std::string getDeviceTypeName() override { unused(); }
    bool hasBel() override { unused(); }
    bool hasRpm() override { unused(); }
    bool hasBridge() override { unused(); }
    bool hasLoadPilot() override { unused(); }
    bool holdsChannelBlock(TVAL::ITVALChannel&) override { unused(); }

    // Public, so a test can add or replace channels after construction, and later getChannels
    // calls then see the change.
    std::vector<std::shared_ptr<TVAL::ITVALChannel>> channels;

private:
    [[noreturn]] static void unused() { throw std::logic_error("not part of the fake frame"); }
    Common::Identifier deviceId;
};

}  // namespace TVALTest
