/*
 * Makes the factory the model adapter calls for a device id. Each call fetches the services anew,
 * finds the device and, under the device's lock, creates a frame bound to its active or incoming
 * instance. It returns null instead of throwing when the device, the incoming instance or the
 * entry's instance is missing.
 */
#include "TVALFrameFactory.h"

#include <mutex>
#include <utility>

#include "TVALFrame.h"

namespace TVAL {

KorvoModelAdapter::FrameFactory makeFrameFactory(std::function<TVALObjectServices()> services, FrameSource source)
{
    return [services = std::move(services), source](const std::shared_ptr<ITVALIDGenerator>& ids,
                                                    const Common::Identifier& deviceId) -> std::shared_ptr<ITVALFrame> {
        auto objectServices = services();
        const auto device = objectServices.deviceManager().findDevice(deviceId).lock();
        if (!device) return nullptr;
        // Held across the creation, so that the instance keeps its place until the frame listens.
        std::lock_guard guard(*device->getLock());
        DeviceLayer::DeviceInstanceEntry entry;
        if (source == FrameSource::ActiveInstance) {
            entry = device->getActiveInstance();
        } else {
            try {
                // Unlike the active instance, a missing incoming instance is reported by an
                // exception, which is turned into a null frame just like a missing device.
                entry = device->getIncomingInstance();
            } catch (const Common::IDevice::DeviceInstanceNotFoundException&) {
                return nullptr;
            }
        }
        if (!entry.instance) return nullptr;
        return TVALFrame::createFrame(std::move(objectServices), ids, deviceId, entry.instanceId, device->getTypeId(),
                                      entry.instance, device);
    };
}

}  // namespace TVAL
