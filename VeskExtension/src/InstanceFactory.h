#pragma once

#include <memory>
#include <string>

#include "DeviceInstance.h"
#include "IDeviceInstanceFactory.h"
#include "ModelCatalog.h"

namespace VeskExtension {

struct DeviceRecord;

// The device type of one model. The device layer asks it for instances in three situations: while
// the extension announces a found amplifier, while it announces a device of a recalled project,
// and on its own (virtual devices, device records). The extension marks the first two by an
// announcement scope on its thread, so the new instance is built for that amplifier or record.
class InstanceFactory final : public DeviceLayer::IDeviceInstanceFactory {
public:
    InstanceFactory(const ModelInfo& model, DeviceInstance::Links links);

    std::shared_ptr<Common::IDeviceInstance> createInstance() override;
    std::string getTypeId() override { return model_.name; }

    // Set while the extension calls the device layer's announceDeviceInstance on this thread.
    class AnnouncementScope {
    public:
        explicit AnnouncementScope(std::shared_ptr<SimulatedAmplifier> amplifier);
        explicit AnnouncementScope(const DeviceRecord& record);
        ~AnnouncementScope();
        AnnouncementScope(const AnnouncementScope&) = delete;
        AnnouncementScope& operator=(const AnnouncementScope&) = delete;

        // The instance made during the scope, if the device layer asked for one.
        const std::shared_ptr<DeviceInstance>& created() const { return created_; }

    private:
        friend class InstanceFactory;
        std::shared_ptr<SimulatedAmplifier> amplifier_;
        const DeviceRecord* record_ = nullptr;
        std::shared_ptr<DeviceInstance> created_;
        AnnouncementScope* previous_;
    };

private:
    const ModelInfo& model_;
    const DeviceInstance::Links links_;
};

}  // namespace VeskExtension
