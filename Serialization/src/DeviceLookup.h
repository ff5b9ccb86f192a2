#pragma once

// For the device and instance renderings, which ask the device layer about the object they render.

#include <utility>

#include "IDevice.h"
#include "IDeviceManager.h"
#include "IDeviceRepository.h"
#include "JSONSerializerException.h"

namespace Serialization::VisitorSupport {

// Runs a device-layer lookup; a device or instance that is gone meanwhile renders as not found (code 4).
template <typename Lookup>
auto lookUpOrNotFound(Lookup&& lookup) -> decltype(std::forward<Lookup>(lookup)())
{
    try {
        return std::forward<Lookup>(lookup)();
    } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
    } catch (const DeviceLayer::IDeviceRepository::DeviceNotFoundException&) {
    } catch (const Common::IDevice::DeviceInstanceNotFoundException&) {
    }
    throw JSONSerializerException(JSONSerializerException::NotFound);
}

}  // namespace Serialization::VisitorSupport
