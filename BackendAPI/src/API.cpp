/*
 * Routes each verb of the native REST API to the route functions declared in Routes.h. Every
 * handler first runs checkPrefix, which answers bad prefixes and "api/version" itself and
 * otherwise leaves the segments after "api/v1" in `s`; the handler then dispatches on the first of
 * them. The device layer, project manager and subscription manager are fetched through the
 * Services callbacks on each request, so nothing is bound when the API is built. Subscribe and
 * unsubscribe build a subscription identifier from the path and pass it with the stream to the
 * subscription manager, and subscriptionCall turns their failures into statuses; exceptions no
 * route maps leave the handler.
 */
#include "API.h"

#include <nlohmann/json.hpp>

#include "IDeviceLayer.h"
#include "IDeviceManager.h"
#include "ISubscriptionManager.h"
#include "JSONSerializerException.h"
#include "KorvoVersion.h"
#include "ParsedUrl.h"
#include "RouteResults.h"
#include "Routes.h"

namespace BackendAPI {
namespace {

using Common::RequestResult;
namespace RouteStatus = Common::RouteStatus;

// Only chooses which status checkPrefix answers for a bad prefix.
enum class Verb { Get, Put, Post, Delete, Subscribe, Unsubscribe };

// Checks "api" and "v1" (GET also answers "api/version"); on success `rest` holds what follows.
std::optional<RequestResult> checkPrefix(const std::string& target, Verb verb, Segments& rest)
{
    auto segments = Common::parseUrl(target).pathSegments;
    // A first segment other than "api" is NotFound for GET and PUT but NotAllowed for the other
    // verbs, so "POST /x" answers NotAllowed while "GET /apis" answers NotFound.
    if (segments.empty() || segments[0] != "api")
        return status(verb == Verb::Get || verb == Verb::Put ? RouteStatus::NotFound : RouteStatus::NotAllowed);
    // Only GET answers the version, and any segments after "version" are ignored
    // ("/api/version/anything" still answers it); "PUT /api/version" falls through to
    // UnknownVersion.
    if (verb == Verb::Get && segments.size() > 1 && segments[1] == "version")
        return ok({{"build_version", KORVO_VERSION_TEXT}});
    // "/api" alone and "/api/v2/..." both answer UnknownVersion.
    if (segments.size() < 2 || segments[1] != "v1") return status(RouteStatus::UnknownVersion);
    rest.assign(std::make_move_iterator(segments.begin() + 2), std::make_move_iterator(segments.end()));
    // "/api/v1" with nothing after it is NotFound; this also guarantees every handler may read
    // s[0].
    if (rest.empty()) return status(RouteStatus::NotFound);
    return std::nullopt;
}

// Runs a subscription change and turns its failures into the statuses of the subscription routes.
template <typename Change>
RequestResult subscriptionCall(Change&& change)
{
    // An object that is not found includes the instance's own subscription manager.
    return answeringNotFound([&] {
        try {
            change();
            // The change is complete only if it returned without throwing; exceptions other than
            // those caught here (parse, type and range errors) leave the handler.
            return status(RouteStatus::Ok);
        } catch (const std::invalid_argument&) {
            // A malformed device identifier or object number ("bad", "x") ends here.
            return status(RouteStatus::BadRequest);
        } catch (const Serialization::JSONSerializerException& e) {
            switch (e.code) {
            case Serialization::JSONSerializerException::NotSupported: return status(RouteStatus::NotAllowed);
            case Serialization::JSONSerializerException::NotFound: return status(RouteStatus::NotFound);
            default: return status(RouteStatus::BadRequest);
            }
        }
    });
}

}  // namespace

// Only the callbacks are stored; each is called again on every request.
API::API(Services services) : services(std::move(services)) {}

void API::shutdown() {}

RequestResult API::handleGet(const std::string& target)
{
    Segments s;
    if (auto answer = checkPrefix(target, Verb::Get, s)) return *answer;
    auto& devices = services.deviceLayer().getDeviceManager();
    // "devices" alone lists every device; a longer path is read through deviceRoute with an empty
    // body.
    if (s[0] == "devices") return s.size() == 1 ? deviceListRoute(devices) : deviceRoute(devices, s, Access::Read, "");
    if (s[0] == "system") return systemGetRoute(services.projectManager(), devices, s);
    if (s[0] == "components") return componentRoute(services.projectManager(), "GET", s, "");
    return status(RouteStatus::NotFound);
}

RequestResult API::handlePut(const std::string& target, const std::string& body)
{
    Segments s;
    if (auto answer = checkPrefix(target, Verb::Put, s)) return *answer;
    // A device must be named: "PUT devices" alone and any system path are NotFound.
    if (s[0] == "devices" && s.size() > 1)
        return deviceRoute(services.deviceLayer().getDeviceManager(), s, Access::Write, body);
    if (s[0] == "components") return componentRoute(services.projectManager(), "PUT", s, body);
    return status(RouteStatus::NotFound);
}

RequestResult API::handlePost(const std::string& target, const std::string& body)
{
    Segments s;
    if (auto answer = checkPrefix(target, Verb::Post, s)) return *answer;
    auto& devices = services.deviceLayer().getDeviceManager();
    if (s[0] == "devices" && s.size() > 1) return deviceRoute(devices, s, Access::Write, body);
    if (s[0] == "system") return systemPostRoute(services.projectManager(), devices, s, body);
    if (s[0] == "components") return componentRoute(services.projectManager(), "POST", s, body);
    return status(RouteStatus::NotFound);
}

RequestResult API::handleDelete(const std::string& target)
{
    Segments s;
    if (auto answer = checkPrefix(target, Verb::Delete, s)) return *answer;
    // Devices cannot be deleted here; only the system and components paths are served.
    if (s[0] == "system") return systemDeleteRoute(services.projectManager(), services.deviceLayer().getDeviceManager(), s);
    if (s[0] == "components") return componentRoute(services.projectManager(), "DELETE", s, "");
    return status(RouteStatus::NotFound);
}

RequestResult API::handleSubscribe(const std::string& target, const std::string& body,
                                   std::shared_ptr<Common::IEventHandler> stream)
{
    Segments s;
    if (auto answer = checkPrefix(target, Verb::Subscribe, s)) return *answer;
    return subscriptionCall([&] {
        // An empty body is sent as "{}", so subscriptionIdentifier always receives an event body
        // and an object subscription without a named event is refused.
        auto identifier = subscriptionIdentifier(services.deviceLayer().getDeviceManager(), s,
                                                 body.empty() ? std::string("{}") : body);
        // The identifier is built before subscribe is called, so a path that cannot be resolved
        // leaves the subscription manager untouched.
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
            // Parsing without exceptions yields a discarded value for invalid JSON, which is not
            // an object, so a body like "}{" counts as naming an event and fails later in
            // subscriptionIdentifier's own parse.
            const auto parsed = nlohmann::json::parse(body, nullptr, false);
            return parsed.is_object() && parsed.empty();
        }();
        // For device-level paths the event body is never read: subscriptionIdentifier returns
        // before reaching it.
        auto identifier = subscriptionIdentifier(services.deviceLayer().getDeviceManager(), s,
                                                 unnamed ? std::nullopt : std::optional<std::string>(body));
        services.subscriptionManager().unsubscribe(identifier, stream);
    });
}

}  // namespace BackendAPI
