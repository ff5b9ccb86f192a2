#pragma once

#include <nlohmann/json_fwd.hpp>

#include "IDevice.h"
#include "IDeviceManager.h"
#include "IDeviceRepository.h"
#include "IOcaDevice.h"
#include "JSONSerializerException.h"
#include "PathNotFoundException.h"
#include "RequestResult.h"

namespace BackendAPI {

// A result without a body: native API errors are answered by their status alone.
Common::RequestResult status(Common::ResultStatus code);
// Success with a compact JSON body.
Common::RequestResult ok(const nlohmann::json& value);

// Runs a route; a path, device, instance or object that does not exist (or no longer exists: the
// device layer may lose a device between its lookup and its rendering) is answered NotFound,
// whichever layer noticed it.
template <typename Route>
Common::RequestResult answeringNotFound(Route&& route)
{
    try {
        return route();
    } catch (const PathNotFoundException&) {
    } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
    } catch (const DeviceLayer::IDeviceRepository::DeviceNotFoundException&) {
    } catch (const Common::IDevice::DeviceInstanceNotFoundException&) {
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
    } catch (const Serialization::JSONSerializerException& e) {
        if (e.code != Serialization::JSONSerializerException::NotFound) throw;
    }
    return status(Common::RouteStatus::NotFound);
}

}  // namespace BackendAPI
