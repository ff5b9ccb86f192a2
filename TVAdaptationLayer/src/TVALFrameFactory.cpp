#include "TVALFrameFactory.h"

#include <mutex>
#include <utility>

#include "TVALFrame.h"

namespace TVAL {

KorvoModelAdapter::FrameFactory makeFrameFactory(std::function<TVALObjectServices()> services)
{
    return [services = std::move(services)](const std::shared_ptr<ITVALIDGenerator>& ids,
                                            const Common::Identifier& deviceId) -> std::shared_ptr<ITVALFrame> {
        auto objectServices = services();
        const auto device = objectServices.deviceManager().findDevice(deviceId).lock();
        if (!device) return nullptr;
        // Held across the creation, so that the instance stays the active one until the frame listens.
        std::lock_guard guard(*device->getLock());
        const auto active = device->getActiveInstance();
        if (!active.instance) return nullptr;
        return TVALFrame::createFrame(std::move(objectServices), ids, deviceId, active.instanceId, device->getTypeId(),
                                      active.instance, device);
    };
}

}  // namespace TVAL
