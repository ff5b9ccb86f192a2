#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "IOcaBlock.h"
#include "IOcaSwitch.h"
#include "IOcaVeskImpedanceSweepDataSensor.h"
#include "ITVALChannel.h"
#include "ITVALDeviceEventHandler.h"
#include "ITVALFrame.h"
#include "ITovaOcaProperty.h"
#include "RoleToOcaObjectIDLookupCache.h"
#include "TVALDeviceInstanceEventProxy.h"
#include "TVALEventSink.h"
#include "TVALObjectServices.h"

namespace TVAL {

// One output channel of a frame: the values of one "Dev.Channels.<n>" block, the attributes the
// project keeps for it, its load pilot calibration and impedance sweep, and its change events.
//
// Channels share their frame's device lock. Operations that read or write the device take it
// themselves; getAttributes and recallData rely on their caller (the frame) holding it.
class TVALChannel : public ITVALChannel, public ITVALDeviceEventHandler {
public:
    // What a frame knows when it builds its channels: the role lookup of the instance, taken once
    // for all of them, and the frame's optional features, which decide the conditional bindings.
    struct Context {
        TVALObjectServices services;
        std::shared_ptr<const Common::DeviceUtils::RoleToOcaObjectIDLookupCache> roles;
        bool loadPilot = false;
        bool bridge = false;
        bool rpm = false;
    };

    // The user-interface attributes a channel keeps in the project, in this order.
    static const std::vector<std::string>& persistedAttributeKeys();

    // Binds the channel to `block` and subscribes its values. TVALObjectException when the frame,
    // the block or the instance is gone or the block's role cannot be read.
    static std::shared_ptr<TVALChannel> createChannel(const std::weak_ptr<ITVALFrame>& frame, std::string id,
                                                      const std::weak_ptr<OCAModel::IOcaBlock>& block,
                                                      const Context& context);

    // ITVALEventEmitter
    void setEventSink(std::weak_ptr<Common::IEventHandler> sink) override;
    void subscribeProperty(const std::string& key) override;
    void unsubscribeProperty(const std::string& key) override;

    // ITVALChannel
    std::string getId() override { return id; }
    std::weak_ptr<OCAModel::IOcaBlock> getBlock() override { return block; }
    OCAModel::OcaONo getObjectNumber() override { return objectNumber; }
    nlohmann::json toJson() override;
    nlohmann::json toJson(const nlohmann::json& frameSummary) override;
    void update(const nlohmann::json& body) override;
    nlohmann::json getMonitoringJson() override;
    nlohmann::json getBridgedJson() override;
    nlohmann::json getAttributes() override;
    void recallData(const nlohmann::json& data) override;
    nlohmann::json getPropertyJson(const std::string& key) override;
    void startLoadPilotCalibration(const std::string& requestId) override;
    void startImpedanceSweep(const std::string& requestId,
                             std::weak_ptr<ITovaImpedanceSweepHistoryAccessor> listener) override;

    // ITVALDeviceEventHandler
    void onPropertyChanged(std::shared_ptr<ITovaOcaProperty> property,
                           std::shared_ptr<OCAModel::OcaPropertyChangedEventData> eventData) override;
    void onObjectEvent(OCAModel::OcaONo objectNumber,
                       std::shared_ptr<OCAModel::OcaPropertyChangedEventData> eventData) override;
    void onDeviceUpdated() override;
    void onDeviceInstanceActivated() override {}  // the frame rebuilds its channels

    TVALChannel(std::string id, TVALObjectServices services);

private:
    void buildProperties(const std::string& role, const Context& context);
    std::shared_ptr<ITovaOcaProperty> findProperty(const std::string& key) const;
    // "routed_name" and "routing" from the label, or the module and DSP names.
    static void applyRouting(nlohmann::json& document, const std::string& name, const std::string& moduleName,
                             const std::string& dspName);
    void applyRouting(nlohmann::json& document);
    // A measurement start; `pending` receives the request id while it runs.
    void startMeasurement(const std::weak_ptr<OCAModel::IOcaSwitch>& measurement, std::string& pending,
                          const std::string& requestId, const char* kind);
    void sendRequestStatus(const std::string& requestId, const char* status);
    // The sweep finished: its time among the attributes, "done", and its points into the history.
    void endSweep();

    const std::string id;
    const TVALObjectServices services;
    std::weak_ptr<ITVALFrame> frame;
    std::weak_ptr<OCAModel::IOcaBlock> block;
    std::weak_ptr<Common::IDevice> device;
    Common::Identifier deviceId{};
    OCAModel::OcaONo objectNumber = 0;
    bool frameHasLoadPilot = false;
    // Guarded by the device lock from here on.
    std::vector<std::shared_ptr<ITovaOcaProperty>> properties;
    // Picked out of `properties` once, which never changes after it is built: every frame document
    // reads them for its roll-up and bridge state, and looking them up by key dominated the frame list.
    std::vector<ITovaOcaProperty*> monitoringProperties;
    ITovaOcaProperty* bridgedProperty = nullptr;
    std::shared_ptr<TVALDeviceInstanceEventProxy> eventProxy;
    TVALEventSink eventSink;
    std::weak_ptr<OCAModel::IOcaSwitch> loadPilotSwitch;
    std::string loadPilotRequestId;
    OCAModel::OcaONo loadPilotObjectNumber = 0;
    std::weak_ptr<OCAModel::IOcaSwitch> sweepSwitch;
    std::string sweepRequestId;
    OCAModel::OcaONo sweepObjectNumber = 0;
    // Weak like every other object of the instance: the extension owns them.
    std::weak_ptr<OCAModel::IOcaVeskImpedanceSweepDataSensor> sweepData;
    std::weak_ptr<ITovaImpedanceSweepHistoryAccessor> sweepListener;
    nlohmann::json attributes;
};

}  // namespace TVAL
