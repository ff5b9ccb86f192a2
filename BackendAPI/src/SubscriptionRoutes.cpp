/*
 * Resolves a subscription path, with or without a leading "system", to a subscription identifier
 * chosen by where "subscriptions" appears: right after "devices" for device discovery, after a
 * device identifier for that device's updates, and after objects/{ONo} for the events of an
 * object. The instance is the named one or, when none is named, the device's active instance, read
 * under the device's lock. When an event body is given it is deserialized into an OcaEventID and
 * the identifier names that one event.
 */
#include <mutex>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "DeviceInstanceEventSubscriptionIdentifier.h"
#include "DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier.h"
#include "DeviceManagerDeviceUpdateEventSubscriptionIdentifier.h"
#include "DeviceObjectEventsSubscriptionIdentifier.h"
#include "IDeviceManager.h"
#include "JSONDeserializer.h"
#include "KorvoIDGenerator.h"
#include "NumberConversion.h"
#include "PathNotFoundException.h"
#include "Routes.h"

namespace BackendAPI {

std::shared_ptr<Common::ISubscriptionIdentifier> subscriptionIdentifier(DeviceLayer::IDeviceManager& devices,
                                                                       const Segments& s,
                                                                       const std::optional<std::string>& eventBody)
{
    std::size_t i = 0;
    if (i < s.size() && s[i] == "system") ++i;
    // At least one segment must follow "devices", which keeps s[i] in range below; "devices" alone
    // is not found.
    if (i + 1 >= s.size() || s[i] != "devices") throw PathNotFoundException();
    ++i;
    if (s[i] == "subscriptions") return std::make_shared<Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();

    // A malformed identifier throws std::invalid_argument, which subscriptionCall answers
    // BadRequest.
    const Common::Identifier deviceId = Common::KorvoIDGenerator::parseId(s[i++]);
    if (i == s.size()) throw PathNotFoundException();
    if (s[i] == "subscriptions") return std::make_shared<Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier>(deviceId);

    Common::Identifier instanceId;
    if (s[i] == "instances") {
        if (++i == s.size()) throw PathNotFoundException();
        instanceId = Common::KorvoIDGenerator::parseId(s[i++]);
    } else {
        // Only an implicit instance needs the device to exist here; with a named instance the
        // device is not looked up at all.
        try {
            auto device = devices.getDevice(deviceId);
            std::lock_guard guard(*device->getLock());
            instanceId = device->getActiveInstance().instanceId;
        } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
            throw PathNotFoundException();
        }
    }
    if (i == s.size() || s[i] != "objects") throw PathNotFoundException();
    if (++i == s.size()) throw PathNotFoundException();
    // A non-numeric number such as "x" throws std::invalid_argument (BadRequest).
    const OCAModel::OcaONo number = Common::stoul32(s[i++]);
    if (i == s.size() || s[i] != "subscriptions") throw PathNotFoundException();
    if (i + 1 != s.size()) throw std::runtime_error("TODO, no implementation");

    if (!eventBody) return std::make_shared<Common::DeviceObjectEventsSubscriptionIdentifier>(deviceId, instanceId, number);
    // Invalid JSON throws json::parse_error out of the route; a body that does not name a whole
    // event, such as "{}", is refused by the deserializer.
    const auto value = nlohmann::json::parse(*eventBody);
    OCAModel::OcaEventID eventId;
    Serialization::JSONDeserializer deserializer(value);
    eventId.AcceptDeserializer(deserializer);
    return std::make_shared<Common::DeviceInstanceEventSubscriptionIdentifier>(deviceId, instanceId, number, eventId);
}

}  // namespace BackendAPI
