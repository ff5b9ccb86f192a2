#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "RequestResult.h"

namespace Common {
class IDeviceManager;
class IProjectManager;
class ISubscriptionIdentifier;
}  // namespace Common
namespace DeviceLayer {
class IDeviceManager;
}

namespace BackendAPI {

// Path segments after "api" and "v1".
using Segments = std::vector<std::string>;

enum class Access { Read, Write };

// devices/{device}[/instances/{instance}][/objects[/{ONo}]]: GET renders, PUT and POST apply the body.
Common::RequestResult deviceRoute(DeviceLayer::IDeviceManager& devices, const Segments& segments, Access access,
                                  const std::string& body);
// GET devices: every device, managed then unmanaged.
Common::RequestResult deviceListRoute(DeviceLayer::IDeviceManager& devices);

// [system/]devices[/{device}[/instances/{instance}]/objects/{ONo}]/subscriptions; `eventBody` names the
// event of an object subscription as JSON, none for every event of the object. Throws PathNotFoundException.
std::shared_ptr<Common::ISubscriptionIdentifier> subscriptionIdentifier(DeviceLayer::IDeviceManager& devices,
                                                                       const Segments& segments,
                                                                       const std::optional<std::string>& eventBody);

Common::RequestResult systemGetRoute(Common::IProjectManager& projects, DeviceLayer::IDeviceManager& devices,
                                     const Segments& segments);
Common::RequestResult systemPostRoute(Common::IProjectManager& projects, DeviceLayer::IDeviceManager& devices,
                                      const Segments& segments, const std::string& body);
Common::RequestResult systemDeleteRoute(Common::IProjectManager& projects, DeviceLayer::IDeviceManager& devices,
                                        const Segments& segments);
Common::RequestResult componentRoute(Common::IProjectManager& projects, const std::string& method,
                                     const Segments& segments, const std::string& body);

// Compact JSON text, non-ASCII as UTF-8.
std::string dumpJson(const nlohmann::json& value);

}  // namespace BackendAPI
