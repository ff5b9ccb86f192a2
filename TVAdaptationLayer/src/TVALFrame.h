#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DeviceManagerState.h"
#include "IDevice.h"
#include "IDeviceInstance.h"
#include "IOcaBooleanActuator.h"
#include "ITVALDeviceEventHandler.h"
#include "ITVALFrame.h"
#include "ITVALIDGenerator.h"
#include "ITovaOcaProperty.h"
#include "OcaVersion.h"
#include "TVALDeviceInstanceEventProxy.h"
#include "TVALEventSink.h"
#include "TVALObjectServices.h"

namespace TVAL {

// One amplifier as the user interface sees it: the values of one device instance's AES70 tree, its
// channels, the attributes the project keeps, and the events of all of them. Rebuilt in place, with
// the same id, attributes and channel ids, when its device activates another instance.
//
// Operations that read or write the device hold the device's recursive lock; events are sent while
// it is held. The model adapter calls in with its model mutex held first; event callbacks arrive on
// the device's threads and take nothing but the device lock (and, for a reset, resetMutex).
class TVALFrame : public ITVALFrame,
                  public ITVALDeviceEventHandler,
                  public std::enable_shared_from_this<TVALFrame> {
    struct Private {};

public:
    // The user-interface attributes a frame keeps in the project, in this order.
    static const std::vector<std::string>& persistedAttributeKeys();

    // Binds a frame to `deviceInstance` of `device` with an id from the generator, builds its
    // channels and subscribes everything. TVALObjectException without a generator; TVALFrameException
    // when a binding fails or the device is gone.
    static std::shared_ptr<TVALFrame> createFrame(TVALObjectServices services,
                                                  const std::weak_ptr<ITVALIDGenerator>& idGenerator,
                                                  const Common::Identifier& deviceId,
                                                  const Common::Identifier& deviceInstanceId,
                                                  std::string deviceTypeName,
                                                  std::weak_ptr<Common::IDeviceInstance> deviceInstance,
                                                  std::weak_ptr<Common::IDevice> device);

    TVALFrame(Private, TVALObjectServices services, std::weak_ptr<ITVALIDGenerator> idGenerator, std::string id,
              const Common::Identifier& deviceId, const Common::Identifier& deviceInstanceId, std::string deviceTypeName,
              std::weak_ptr<Common::IDeviceInstance> deviceInstance, std::weak_ptr<Common::IDevice> device);

    // ITVALEventEmitter
    void setEventSink(std::weak_ptr<Common::IEventHandler> sink) override;
    void subscribeProperty(const std::string& key) override;
    void unsubscribeProperty(const std::string& key) override;

    // ITVALFrame
    std::string getId() override { return id; }
    // Soft reset; waits at most 15 s for the amplifier to report its end.
    void reset() override;
    void startReset() override;
    void awaitReset() override;
    bool isDirty() override { return dirty; }
    bool isSynced() override;
    void setDirty(bool value) override;
    void notifyChanged() override { onDeviceUpdated(); }
    void updateBridged() override;
    nlohmann::json toJson() override;
    void update(const nlohmann::json& body) override;
    nlohmann::json getSummaryJson() override;
    nlohmann::json getMonitoringJson() override;
    nlohmann::json getPropertyJson(const std::string& key) override;
    nlohmann::json getStoreData() override;
    void recallData(const nlohmann::json& data) override;
    std::vector<std::shared_ptr<ITVALChannel>> getChannels() override;
    std::weak_ptr<Common::IDeviceInstance> getDeviceInstance() override;
    std::weak_ptr<Common::IDevice> getDevice() override { return device; }
    Common::Identifier getDeviceId() override { return deviceId; }
    Common::Identifier getDeviceInstanceId() override;
    std::string getDeviceTypeName() override { return deviceTypeName; }
    bool hasBel() override;
    bool hasRpm() override;
    bool hasBridge() override;
    bool hasLoadPilot() override;

    // ITVALDeviceEventHandler
    void onPropertyChanged(std::shared_ptr<ITovaOcaProperty> property,
                           std::shared_ptr<OCAModel::OcaPropertyChangedEventData> eventData) override;
    void onObjectEvent(OCAModel::OcaONo, std::shared_ptr<OCAModel::OcaPropertyChangedEventData>) override {}
    void onDeviceUpdated() override;
    void onDeviceInstanceActivated() override;
    bool holdsChannelBlock(ITVALChannel& channel) override;

private:
    // What the summary and the full document read of the device, once per call.
    struct DeviceView {
        std::optional<DeviceLayer::DeviceManagerState> state;
        std::optional<std::vector<OCAModel::OcaVersion>> firmware;
    };

    void buildProperties();
    void buildChannels(bool keepAttributes);
    // Device lock held. Binds to the device's active instance with the same ids and attributes.
    void rebind(Common::IDevice& locked);
    bool boundToReplacedInstance(Common::IDevice& locked);
    // The object the last soft reset was written to has cleared it; written again after a rebind.
    bool resetCleared();
    void subscribeAll();
    std::shared_ptr<ITovaOcaProperty> findProperty(const std::string& key) const;
    std::shared_ptr<Common::IDeviceInstance> boundInstance(const char* missing) const;
    DeviceView viewOf(Common::IDevice& device);
    // "device_id", "serial_number", "synced", "model", "model_name", "mon_network_status".
    void addDeviceFacts(nlohmann::json& document, const DeviceView& view);
    std::string readSerialNumber(const std::optional<DeviceLayer::DeviceManagerState>& state);
    bool computeBridged();
    // Below the root block of the bound instance; `noInstance` is the failure without one.
    std::shared_ptr<OCAModel::IOcaRoot> findByRole(const std::string& role, const char* noInstance);
    [[noreturn]] void failBinding(const std::string& message, const std::string& key) const;

    const TVALObjectServices services;
    const std::string id;
    const Common::Identifier deviceId;
    const std::string deviceTypeName;
    const std::weak_ptr<Common::IDevice> device;
    const std::weak_ptr<ITVALIDGenerator> idGenerator;

    // The bound instance changes on activation, under the device lock, while the adapter reads it
    // without: a mutex of its own, never held while anything else is called.
    mutable std::mutex instanceMutex;
    std::weak_ptr<Common::IDeviceInstance> deviceInstance;  // guarded by instanceMutex
    Common::Identifier deviceInstanceId{};                  // guarded by instanceMutex

    // Guarded by the device lock.
    std::vector<std::shared_ptr<ITovaOcaProperty>> properties;
    std::shared_ptr<ITovaOcaProperty> softResetProperty;
    std::shared_ptr<TVALDeviceInstanceEventProxy> eventProxy;
    std::vector<std::shared_ptr<ITVALChannel>> channels;
    nlohmann::json attributes;
    bool bridged = false;
    // The features the bindings were built for.
    bool bel = false, rpm = false, bridge = false, loadPilot = false;

    TVALEventSink eventSink;
    std::atomic<bool> dirty{false};

    std::mutex resetMutex;
    std::condition_variable resetCondition;
    bool resetDone = false;  // guarded by resetMutex
    // What the last soft reset was written to: a rebind during the wait must not stand in for it.
    std::weak_ptr<OCAModel::IOcaBooleanActuator> resetTarget;  // guarded by resetMutex
};

}  // namespace TVAL
