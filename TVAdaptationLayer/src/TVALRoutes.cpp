// The routes of the user interface's API: one operation per method, each answering with a route
// result, its failures turned into the statuses, texts and log records the user interface expects.
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "IProjectManager.h"
#include "JsonBody.h"
#include "KorvoModelAdapter.h"
#include "KorvoVersion.h"
#include "KorvoXMLProjectDataProvider.h"
#include "Logger.h"
#include "ParsedUrl.h"
#include "ProjectStoreRecallException.h"
#include "TVALExceptions.h"
#include "TVALSessionInfo.h"
#include "TVAdaptationLayer.h"
#include "TovaConfiguration.h"
#include "TovaXMLProjectDataProvider.h"

using nlohmann::json;
using Common::RequestResult;
namespace RouteStatus = Common::RouteStatus;

namespace TVAL {
namespace {

// Job registrations of the whole process are numbered from 0.
std::atomic<std::int64_t> nextJobId{0};

// Bodies longer than this many bytes are cut by shownBody before the POST debug log.
constexpr std::size_t shownBodyLength = 500;

// A successful route result carrying `body` and no extra headers.
RequestResult ok(std::string body)
{
    return {RouteStatus::Ok, std::move(body), {}};
}

// A result that carries only a status, with an empty body and no headers.
RequestResult status(Common::ResultStatus code)
{
    return {code, "", {}};
}

// The segments after "tval"; URLNotFoundException for any other first segment.
std::vector<std::string> tvalSegments(const std::vector<std::string>& segments)
{
    // Segments {"tval","frames","3"} give {"frames","3"}. An empty path or any other first segment
    // ends as NotFound through the handlers' catch.
    if (segments.empty() || segments.front() != "tval") throw URLNotFoundException();
    return {segments.begin() + 1, segments.end()};
}

std::string shownBody(const std::string& body)
{
    if (body.size() <= shownBodyLength) return body;
    // A 1200-byte body logs its first 500 bytes followed by "[...] <Data truncated from 1200
    // bytes>".
    return body.substr(0, shownBodyLength) + "[...] <Data truncated from " + std::to_string(body.size()) + " bytes>";
}

std::string queryValue(const Common::ParsedUrl& url, const std::string& key)
{
    const auto it = url.queryParameters.find(key);
    // A missing parameter reads as empty, which the system routes treat like "default".
    return it == url.queryParameters.end() ? std::string() : it->second;
}

// A subscription's "id": a string as it is, a number as an integer in decimal, anything else empty.
std::string subscriptionId(const json& body)
{
    const auto it = body.find("id");
    if (it == body.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    // Checked before the signed case because is_number_integer is also true for unsigned values,
    // and the large ones would not fit get<std::int64_t>.
    if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    if (it->is_number_float()) {
        // A float id is truncated toward zero: 12.9 gives "12" and -3.7 gives "-3".
        const double value = std::trunc(it->get<double>());
        // The bounds are -2^63 and 2^63, so only values that fit std::int64_t reach the cast. The
        // negated comparison also rejects NaN, and infinities fail it as well.
        if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
            throw std::out_of_range("Subscription id out of range.");
        return std::to_string(static_cast<std::int64_t>(value));
    }
    // Booleans, null, objects and arrays all give an empty id.
    return "";
}

// A subscription's "attr": empty when missing, null or an empty object or array; else its text.
std::string subscriptionAttribute(const json& body)
{
    const auto it = body.find("attr");
    if (it == body.end() || it->is_null() || ((it->is_object() || it->is_array()) && it->empty())) return "";
    // Any other non-string, such as a number or a non-empty object, makes get<std::string> throw a
    // json type error.
    return it->get<std::string>();
}

}  // namespace

// Routes a GET below "/tval" and maps its failures. An internal error answers Failed with its text
// followed by the quoted target. A bad path answers NotFound and an unsupported operation
// NotAllowed, each logged. Other exceptions pass to the caller.
RequestResult TVAdaptationLayer::handleGet(const std::string& target)
{
    KORVO_LOG(Debug) << "GET '" << target << "'";
    try {
        return routeGet(tvalSegments(Common::parseUrl(target).pathSegments), target);
    } catch (const InternalErrorException& e) {
        // what() is a const char*, so the quoted target is built as a std::string first; otherwise
        // the + would add two pointers.
        const std::string message = e.what() + ("'" + target + "'");
        KORVO_LOG(Error) << message;
        return {RouteStatus::Failed, message, {}};
    } catch (const URLNotFoundException&) {
        KORVO_LOG(Warning) << "URL Not Found: GET '" << target << "'";
        return status(RouteStatus::NotFound);
    } catch (const UnsupportedOperationException&) {
        KORVO_LOG(Warning) << "Unsupported: GET '" << target << "'";
        return status(RouteStatus::NotAllowed);
    }
}

// Same mapping as handleGet, except that an unsupported operation answers NotAllowed without a log
// record, and the logged body is shortened by shownBody.
RequestResult TVAdaptationLayer::handlePost(const std::string& target, const std::string& body)
{
    KORVO_LOG(Debug) << "POST '" << target << "' DATA '" << shownBody(body) << "'";
    try {
        return routePost(tvalSegments(Common::parseUrl(target).pathSegments), target, body);
    } catch (const InternalErrorException& e) {
        const std::string message = e.what() + ("'" + target + "'");
        KORVO_LOG(Error) << message;
        return {RouteStatus::Failed, message, {}};
    } catch (const URLNotFoundException&) {
        KORVO_LOG(Warning) << "URL Not Found: POST '" << target << "'";
        return status(RouteStatus::NotFound);
    } catch (const UnsupportedOperationException&) {
        return status(RouteStatus::NotAllowed);
    }
}

// Unlike GET and POST, the logged body is not shortened and the failure text puts the target
// first. Neither a bad path nor an unsupported operation is logged.
RequestResult TVAdaptationLayer::handlePut(const std::string& target, const std::string& body)
{
    KORVO_LOG(Debug) << "PUT '" << target << "' DATA '" << body << "'";
    try {
        return routePut(tvalSegments(Common::parseUrl(target).pathSegments), body);
    } catch (const InternalErrorException& e) {
        const std::string message = "PUT '" + target + "': " + e.what();
        KORVO_LOG(Error) << message;
        return {RouteStatus::Failed, message, {}};
    } catch (const URLNotFoundException&) {
        return status(RouteStatus::NotFound);
    } catch (const UnsupportedOperationException&) {
        return status(RouteStatus::NotAllowed);
    }
}

// Here an unsupported operation answers NotFound rather than NotAllowed.
RequestResult TVAdaptationLayer::handleDelete(const std::string& target)
{
    KORVO_LOG(Debug) << "DELETE '" << target << "'";
    try {
        return routeDelete(tvalSegments(Common::parseUrl(target).pathSegments));
    } catch (const InternalErrorException& e) {
        const std::string message = e.what() + ("'" + target + "'");
        KORVO_LOG(Error) << message;
        return {RouteStatus::Failed, message, {}};
    } catch (const URLNotFoundException&) {
        return status(RouteStatus::NotFound);
    } catch (const UnsupportedOperationException&) {
        return status(RouteStatus::NotFound);
    }
}

// Segments here no longer include "tval". Any first segment without a fixed route is read from the
// configuration, either whole or filtered by the query.
RequestResult TVAdaptationLayer::routeGet(const Segments& s, const std::string& target)
{
    if (s.empty()) return status(RouteStatus::NotFound);
    if (s[0] == "api") return s.size() == 2 ? routeApiGet(s[1], target) : status(RouteStatus::NotFound);
    if (s[0] == "settings") {
        if (s.size() < 2 || s[1] != "1") return status(RouteStatus::NotFound);
        std::string project = services.projectManager().getName();
        std::string fileName = configuration->getFileName();
        // A project still named "Untitled" is reported with both the project and the file name
        // empty; the comma operator clears both.
        if (project == "Untitled") project.clear(), fileName.clear();
        return ok(dumpJson({{"project", project}, {"filename", fileName}}));
    }
    if (s[0] == "frames") return ok(modelAdapter->getFramesDocument(s));
    if (s[0] == "channels") return ok(modelAdapter->getChannelsDocument(s));
    if (s[0] == "impedances") return ok(dumpJson(modelAdapter->getImpedancesDocument(s)));
    // The target is parsed again only for its query; the path has already been routed.
    const auto url = Common::parseUrl(target);
    if (url.queryParameters.empty()) return ok(configuration->getText(s));
    return ok(configuration->getFiltered(s, url.queryParameters));
}

RequestResult TVAdaptationLayer::routeApiGet(const std::string& name, const std::string& target)
{
    if (name == "version") return ok(dumpJson({{"build_version", KORVO_VERSION_TEXT}}));
    if (name == "session_info") return ok(dumpJson({{"user_id", sessionInfo->getUserId()}}));
    if (name == "project_status") return ok(dumpJson({{"project_dirty", isProjectDirty()}}));
    if (name == "vesk_discovery_settings") return ok(getDiscoverySettings());
    if (name == "system") {
        const std::string format = queryValue(Common::parseUrl(target), "format");
        // A missing or "default" format answers with the stored system. "legacy" is refused as
        // NotAllowed, and any other value answers NotFound.
        if (format.empty() || format == "default") return storeSystem();
        return status(format == "legacy" ? RouteStatus::NotAllowed : RouteStatus::NotFound);
    }
    if (name == "all_frames_are_synced")
        return ok(dumpJson({{"all_frames_are_synced", modelAdapter->allFramesAreSynced()}}));
    if (name == "export_impedance_sweeps")
        return {RouteStatus::Ok, modelAdapter->exportImpedanceSweepsCsv(), {{"Content-Type", "text/csv;charset=utf-8"}}};
    return status(RouteStatus::NotFound);
}

RequestResult TVAdaptationLayer::routePost(const Segments& s, const std::string& target, const std::string& body)
{
    // Unlike GET, an empty segment list has no fixed route here and falls through to
    // configuration->postValue.
    if (!s.empty() && s[0] == "api") return routeApiPost(s, target, body);
    if (!s.empty() && s[0] == "settings") {
        if (s.size() < 2 || s[1] != "1") return status(RouteStatus::NotFound);
        const json settings = parseJsonBody(body);
        // Only the keys present are applied, but the answer echoes the whole parsed body,
        // including keys that were not applied.
        if (settings.contains("project")) services.projectManager().setName(settings["project"].get<std::string>());
        if (settings.contains("filename")) configuration->setFileName(settings["filename"].get<std::string>());
        return ok(dumpJson(settings));
    }
    if (s.size() == 1 && s[0] == "frames") return ok(dumpJson(modelAdapter->addFrame(parseJsonBody(body))));
    if (s.size() == 1 && s[0] == "channels") {
        // The body is a JSON string holding the channel's JSON document.
        return ok(dumpJson(modelAdapter->updateChannelOfDevice(parseJsonBody(body).get<std::string>())));
    }
    std::string answer;
    watchingDirty(false, [&] { answer = configuration->postValue(s, body); });
    return ok(std::move(answer));
}

RequestResult TVAdaptationLayer::routeApiPost(const Segments& s, const std::string& target, const std::string& body)
{
    if (s.size() < 2) return status(RouteStatus::NotFound);
    const std::string& name = s[1];
    // Matches only "/tval/api/subscribe" and "/tval/api/unsubscribe" with no further segment. A
    // missing "type" makes at() throw. An unknown type changes nothing and is still answered "{}".
    if ((name == "subscribe" || name == "unsubscribe") && s.size() == 2) {
        const json request = parseJsonBody(body);
        const std::string type = request.at("type").get<std::string>();
        const std::string id = subscriptionId(request);
        const std::string attribute = subscriptionAttribute(request);
        const bool subscribe = name == "subscribe";
        if (type == "frames") {
            subscribe ? modelAdapter->subscribeFrame(id, attribute) : modelAdapter->unsubscribeFrame(id, attribute);
        } else if (type == "channels") {
            subscribe ? modelAdapter->subscribeChannel(id, attribute) : modelAdapter->unsubscribeChannel(id, attribute);
        }
        return ok("{}");
    }
    if (name == "job" && s.size() == 3 && s[2] == "register") {
        json job = parseJsonBody(body);
        // Post-increment on the atomic gives each registration a distinct id, even across
        // concurrent requests: the first gets 0, the next 1.
        job["id"] = nextJobId++;
        return ok(dumpJson(job));
    }
    if (name == "job" && s.size() == 3 && s[2] == "start") {
        // The answer always says "done" with type "requests", whatever runJob does with the
        // unchanged body.
        json job = parseJsonBody(body);
        job["status"] = "done";
        job["type"] = "requests";
        // The job runs from the body as sent: its own "status" may say what to do.
        watchingDirty(false, [&] { modelAdapter->runJob(body); });
        return ok(dumpJson(job));
    }
    if (name == "system" && s.size() == 2) {
        const std::string format = queryValue(Common::parseUrl(target), "format");
        const bool legacy = format == "legacy";
        // Same format rule as the GET route, except that "legacy" selects the other XML reader
        // instead of being refused.
        if (!legacy && !format.empty() && format != "default") return status(RouteStatus::NotFound);
        std::unique_ptr<Common::IProjectDataProvider> provider;
        try {
            if (legacy) {
                provider = std::make_unique<TovaXMLProjectDataProvider>(body);
            } else {
                // The body's bytes are copied unchanged into a byte vector for this reader; the
                // legacy reader takes the string itself.
                provider = std::make_unique<Common::KorvoXMLProjectDataProvider>(std::vector<std::uint8_t>(body.begin(), body.end()));
            }
        } catch (const Common::ProjectStoreRecallException& e) {
            // A body that fails to parse answers Failed with the exception's full message and
            // never reaches recallSystem.
            return {RouteStatus::Failed, e.fullMessage(), {}};
        }
        return recallSystem(*provider);
    }
    if (name == "vesk_discovery_settings") {
        applyDiscoverySettings(body);
        return ok("{}");
    }
    return status(RouteStatus::NotFound);
}

RequestResult TVAdaptationLayer::routePut(const Segments& s, const std::string& body)
{
    // Throwing here still answers NotFound through handlePut's catch, without a log record.
    if (s.empty()) throw URLNotFoundException();
    if (s[0] == "settings") {
        if (s.size() < 2 || s[1] != "1") return status(RouteStatus::NotFound);
        const json settings = parseJsonBody(body);
        if (settings.contains("filename")) configuration->setFileName(settings["filename"].get<std::string>());
        if (settings.contains("project")) services.projectManager().setName(settings["project"].get<std::string>());
        return ok(dumpJson(settings));
    }
    if (s[0] == "frames") {
        if (s.size() == 2) return ok(dumpJson(modelAdapter->putFrame(s, body)));
        // The frame id segment is dropped: "/tval/frames/4/channels/2" reaches putChannel as
        // {"channels","2"}, the same segments as the top-level channels route.
        if (s.size() > 2 && s[2] == "channels") return ok(dumpJson(modelAdapter->putChannel({s.begin() + 2, s.end()}, body)));
        throw URLNotFoundException();
    }
    if (s[0] == "channels") return ok(dumpJson(modelAdapter->putChannel(s, body)));
    if (s[0] == "ui_states") {
        // The value is stored first, then read back so that the emitted ui states are what the
        // configuration holds. If that text is not JSON, the request fails as an internal error
        // after the write has already been made.
        auto answer = configuration->putValue(s, body);
        json stored;
        try {
            stored = json::parse(configuration->getText(s));
        } catch (const json::parse_error&) {
            throw InternalErrorException("Unable to parse ui_states");
        }
        modelAdapter->emitUiStates(stored);
        return ok(std::move(answer));
    }
    std::string answer;
    watchingDirty(false, [&] { answer = configuration->putValue(s, body); });
    return ok(std::move(answer));
}

RequestResult TVAdaptationLayer::routeDelete(const Segments& s)
{
    if (s.size() == 2 && s[0] == "frames") {
        // Only a path of exactly two segments deletes a frame; its id is passed as a one-element
        // list.
        watchingDirty(true, [&] { modelAdapter->deleteFrame({s[1]}); });
        return ok("{}");
    }
    if (!s.empty() && s[0] == "api") {
        // Any api path whose second segment is "system" resets the system, and extra segments are
        // ignored.
        if (s.size() >= 2 && s[1] == "system") return resetSystem();
        return status(RouteStatus::NotFound);
    }
    // Every other path, including an empty one, is deleted from the configuration and answered
    // "{}".
    configuration->deleteValue(s);
    return ok("{}");
}

}  // namespace TVAL
