#include <algorithm>

#include <nlohmann/json.hpp>

#include "IProjectManager.h"
#include "ISystemComponent.h"
#include "ModelLock.h"
#include "ProjectStoreRecallException.h"
#include "RouteResults.h"
#include "Routes.h"

namespace BackendAPI {

using Common::RequestResult;
namespace RouteStatus = Common::RouteStatus;

RequestResult componentRoute(Common::IProjectManager& projects, const std::string& method, const Segments& s,
                             const std::string& body)
{
    // Loading, unloading and a component's settings run under the model lock: they may be the
    // model's own data.
    if (method == "GET" && s.size() == 1) {
        return ok(projects.getLoadedComponentNames());
    }
    if (method == "POST") {
        if (s.size() != 1) return status(RouteStatus::NotFound);
        const ModelLock model(projects);
        try {
            projects.getComponent(body);
        } catch (const Common::ProjectStoreRecallException&) {
            return status(RouteStatus::BadRequest);
        }
        return status(RouteStatus::Ok);
    }
    if (s.size() < 2) return status(RouteStatus::NotFound);

    // Only a loaded component is addressed by name; a registered but unloaded one is not found.
    const auto names = projects.getLoadedComponentNames();
    if (std::find(names.begin(), names.end(), s[1]) == names.end()) return status(RouteStatus::NotFound);
    const std::string& name = s[1];

    if (method == "GET") {
        if (s.size() > 3 || (s.size() == 3 && s[2] != "settings")) return status(RouteStatus::NotFound);
        const ModelLock model(projects);
        auto component = projects.getComponent(name);
        const auto settings = component->storeSettings();
        const std::string text(settings.begin(), settings.end());
        if (s.size() == 2) return ok({{"id", component->getName()}, {"settings", text}});
        // The settings as the component stores them, JSON or not.
        return {RouteStatus::Ok, text, {}};
    }
    if (method == "PUT") {
        if (s.size() != 3 || s[2] != "settings") return status(RouteStatus::NotFound);
        const ModelLock model(projects);
        projects.getComponent(name)->restoreSettings(std::vector<std::uint8_t>(body.begin(), body.end()));
        return status(RouteStatus::Ok);
    }
    if (method == "DELETE") {
        if (s.size() != 2) return status(RouteStatus::NotFound);
        const ModelLock model(projects);
        projects.unloadComponent(name);
        return status(RouteStatus::Ok);
    }
    return status(RouteStatus::NotFound);
}

}  // namespace BackendAPI
