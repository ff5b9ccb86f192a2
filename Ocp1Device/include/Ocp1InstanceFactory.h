#pragma once

// The device type of one model (its typeId is the model's name, as the device reports it). The device
// layer asks it for instances while the extension announces a found device or a device of a recalled
// project (marked by an announcement scope on the announcing thread, so the instance is built for
// that link or record), and on its own for virtual devices, which are built over the model's template.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IDeviceInstanceFactory.h"
#include "Ocp1DeviceInstance.h"

namespace Ocp1Device {

class InstanceFactory final : public DeviceLayer::IDeviceInstanceFactory {
public:
    InstanceFactory(std::string typeId, InstanceOptions options);

    std::shared_ptr<Common::IDeviceInstance> createInstance() override;
    std::string getTypeId() override { return typeId_; }

    // The tree virtual instances of the model get from now on.
    void setTemplate(std::vector<Ocp1::ObjectInfo> tree);
    bool hasTemplate() const;
    std::vector<Ocp1::ObjectInfo> templateTree() const;

    // Set while the extension calls the device layer's announceDeviceInstance on this thread.
    class AnnouncementScope {
    public:
        explicit AnnouncementScope(std::shared_ptr<Ocp1::DeviceLink> link);
        explicit AnnouncementScope(const DeviceRecord& record);
        ~AnnouncementScope();
        AnnouncementScope(const AnnouncementScope&) = delete;
        AnnouncementScope& operator=(const AnnouncementScope&) = delete;

        // The instance made during the scope, if the device layer asked for one.
        const std::shared_ptr<DeviceInstance>& created() const { return created_; }

    private:
        friend class InstanceFactory;
        std::shared_ptr<Ocp1::DeviceLink> link_;
        const DeviceRecord* record_ = nullptr;
        std::shared_ptr<DeviceInstance> created_;
        AnnouncementScope* previous_;
    };

private:
    const std::string typeId_;
    const InstanceOptions options_;
    mutable std::mutex templateMutex_;
    std::vector<Ocp1::ObjectInfo> template_;  // guarded by templateMutex_
};

}  // namespace Ocp1Device
