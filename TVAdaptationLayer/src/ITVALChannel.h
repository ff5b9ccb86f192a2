#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ITVALEventEmitter.h"
#include "ITovaImpedanceSweepHistoryAccessor.h"
#include "OcaTypes.h"

namespace OCAModel {
class IOcaBlock;
}

namespace TVAL {

// One output channel of a frame as the user interface sees it.
class ITVALChannel : public ITVALEventEmitter {
public:
    virtual std::string getId() = 0;
    // The channel block of the device it stands for.
    virtual std::weak_ptr<OCAModel::IOcaBlock> getBlock() = 0;
    virtual OCAModel::OcaONo getObjectNumber() = 0;
    virtual nlohmann::json toJson() = 0;
    // The same document on the frame's summary read by the caller: a list reads it once per frame.
    virtual nlohmann::json toJson(const nlohmann::json& frameSummary) = 0;
    virtual void update(const nlohmann::json& body) = 0;
    virtual nlohmann::json getMonitoringJson() = 0;
    virtual nlohmann::json getBridgedJson() = 0;
    // The attributes kept for the project, with "id".
    virtual nlohmann::json getAttributes() = 0;
    virtual void recallData(const nlohmann::json& data) = 0;
    virtual nlohmann::json getPropertyJson(const std::string& key) = 0;
    virtual void startLoadPilotCalibration(const std::string& requestId) = 0;
    virtual void startImpedanceSweep(const std::string& requestId,
                                     std::weak_ptr<ITovaImpedanceSweepHistoryAccessor> listener) = 0;
};

}  // namespace TVAL
