#pragma once

#include <memory>
#include <string>

#include "IOcaDevice.h"
#include "ITVALFrame.h"
#include "TovaOcaProperty.h"

namespace TVAL {

// The ids of a frame's channels, in the frame's order, as one text: "3 4 5". Its object is the
// device's channels block, so that the frame hears when the block changes.
class TovaOcaChannelsBlockProperty : public TovaOcaProperty {
public:
    // The block is the first object below the root block whose role is `rolePath`.
    static std::shared_ptr<ITovaOcaProperty> create(std::string key, const std::string& rolePath,
                                                    OCAModel::IOcaDevice& instance, std::weak_ptr<ITVALFrame> owner);

    TovaOcaChannelsBlockProperty(std::string key, std::weak_ptr<OCAModel::IOcaRoot> object,
                                 std::weak_ptr<ITVALFrame> owner);

    // {key: the ids joined by single spaces}, or null when the frame is gone or has no channels.
    nlohmann::json toJson() override;
    void fromJson(const nlohmann::json&) override {}

private:
    const std::weak_ptr<ITVALFrame> owner;
};

}  // namespace TVAL
