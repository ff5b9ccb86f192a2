#pragma once

#include <memory>
#include <string>

#include "ITVALFrame.h"
#include "TovaOcaProperty.h"

namespace TVAL {

// The name the amplifier carries, read and written through its device manager. A device that
// cannot tell its name is shown as "<" + its device id + ">".
class TovaOcaDeviceNameProperty : public TovaOcaProperty {
public:
    static constexpr const char* Key = "name";

    static std::shared_ptr<ITovaOcaProperty> create(std::weak_ptr<OCAModel::IOcaRoot> deviceManager,
                                                    std::weak_ptr<ITVALFrame> owner);

    TovaOcaDeviceNameProperty(std::weak_ptr<OCAModel::IOcaRoot> deviceManager, std::weak_ptr<ITVALFrame> owner);

    // {"name": name}, or null when the frame is gone.
    nlohmann::json toJson() override;
    void fromJson(const nlohmann::json& body) override;

private:
    const std::weak_ptr<ITVALFrame> owner;
};

}  // namespace TVAL
