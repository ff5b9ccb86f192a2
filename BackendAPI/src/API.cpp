#include "API.h"

#include <nlohmann/json.hpp>

#include "IDeviceLayer.h"
#include "IDeviceManager.h"
#include "ISubscriptionManager.h"
#include "JSONSerializerException.h"
#include "KorvoVersion.h"
#include "ParsedUrl.h"
#include "PathNotFoundException.h"
#include "Routes.h"

namespace BackendAPI {
namespace {

using Common::RequestResult;

RequestResult status(Common::ResultStatus code)
{
    return {code, "", {}};
}

enum class Verb { Get, Put, Post, Delete, Subscribe, Unsubscribe };

// Checks "api" and "v1" (GET also answers "api/version"); on success `rest` holds what follows.
std::optional<RequestResult> checkPrefix(const std::string& target, Verb verb, Segments& rest)
{
    auto segments = Common::parseUrl(target).pathSegments;
    if (segments.empty() || segments[0] != "api")
        return status(verb == Verb::Get || verb == Verb::Put ? 4 : 2);
    if (verb == Verb::Get && segments.size() > 1 && segments[1] == "version")
        return RequestResult{0, dumpJson({{"build_version", KORVO_VERSION_TEXT}}), {}};
    if (segments.size() < 2 || segments[1] != "v1") return status(6);
    rest.assign(std::make_move_iterator(segments.begin() + 2), std::make_move_iterator(segments.end()));
    if (rest.empty()) return status(4);
    return std::nullopt;
}

// Runs a subscription change and turns its failures into the statuses of the subscription routes.
template <typename Change>
RequestResult subscriptionCall(Change&& change)
{
    try {
        change();
        return status(0);
    } catch (const std::invalid_argument&) {
        return status(7);
    } catch (const PathNotFoundException&) {
        return status(4);
    } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
        return status(4);
    } catch (const Common::IDevice::DeviceInstanceNotFoundException&) {
        return status(4);
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        return status(4);  // the instance has no subscription manager
    } catch (const Serialization::JSONSerializerException& e) {
        switch (e.code) {
        case Serialization::JSONSerializerException::NotSupported: return status(2);
        case Serialization::JSONSerializerException::NotFound: return status(4);
        default: return status(7);
        }
    }
}

}  // namespace

API::API(Services services) : services(std::move(services)) {}

void API::shutdown() {}

RequestResult API::handleGet(const std::string& target)
{
    Segments s;
    if (auto answer = checkPrefix(target, Verb::Get, s)) return *answer;
    auto& devices = services.deviceLayer().getDeviceManager();
    if (s[0] == "devices") return s.size() == 1 ? deviceListRoute(devices) : deviceRoute(devices, s, Access::Read, "");
    if (s[0] == "system") return systemGetRoute(services.projectManager(), devices, s);
    if (s[0] == "components") return componentRoute(services.projectManager(), "GET", s, "");
    return status(4);
}

RequestResult API::handlePut(const std::string& target, const std::string& body)
{
    Segments s;
    if (auto answer = checkPrefix(target, Verb::Put, s)) return *answer;
    if (s[0] == "devices" && s.size() > 1)
        return deviceRoute(services.deviceLayer().getDeviceManager(), s, Access::Write, body);
    if (s[0] == "components") return componentRoute(services.projectManager(), "PUT", s, body);
    return status(4);
}

RequestResult API::handlePost(const std::string& target, const std::string& body)
{
    Segments s;
    if (auto answer = checkPrefix(target, Verb::Post, s)) return *answer;
    auto& devices = services.deviceLayer().getDeviceManager();
    if (s[0] == "devices" && s.size() > 1) return deviceRoute(devices, s, Access::Write, body);
    if (s[0] == "system") return systemPostRoute(services.projectManager(), devices, s, body);
    if (s[0] == "components") return componentRoute(services.projectManager(), "POST", s, body);
    return status(4);
}

RequestResult API::handleDelete(const std::string& target)
{
    Segments s;
    if (auto answer = checkPrefix(target, Verb::Delete, s)) return *answer;
    if (s[0] == "system") return systemDeleteRoute(services.projectManager(), services.deviceLayer().getDeviceManager(), s);
    if (s[0] == "components") return componentRoute(services.projectManager(), "DELETE", s, "");
    return status(4);
}

RequestResult API::handleSubscribe(const std::string& target, const std::string& body,
                                   std::shared_ptr<Common::IEventHandler> stream)
{
    Segments s;
    if (auto answer = checkPrefix(target, Verb::Subscribe, s)) return *answer;
    return subscriptionCall([&] {
        auto identifier = subscriptionIdentifier(services.deviceLayer().getDeviceManager(), s,
                                                 body.empty() ? std::string("{}") : body);
        services.subscriptionManager().subscribe(identifier, stream);
    });
}

RequestResult API::handleUnsubscribe(const std::string& target, const std::string& body,
                                     std::shared_ptr<Common::IEventHandler> stream)
{
    Segments s;
    if (auto answer = checkPrefix(target, Verb::Unsubscribe, s)) return *answer;
    return subscriptionCall([&] {
        // Without a named event (no body or an empty object), an object unsubscription ends every event
        // of that object; anything else must name the event.
        const bool unnamed = body.find_first_not_of(" \t\r\n") == std::string::npos || [&] {
            const auto parsed = nlohmann::json::parse(body, nullptr, false);
            return parsed.is_object() && parsed.empty();
        }();
        auto identifier = subscriptionIdentifier(services.deviceLayer().getDeviceManager(), s,
                                                 unnamed ? std::nullopt : std::optional<std::string>(body));
        services.subscriptionManager().unsubscribe(identifier, stream);
    });
}

}  // namespace BackendAPI
