#include <algorithm>

#include <nlohmann/json.hpp>

#include "IProjectManager.h"
#include "ISystemComponent.h"
#include "ProjectStoreRecallException.h"
#include "Routes.h"

namespace BackendAPI {
namespace {

using Common::RequestResult;

RequestResult status(Common::ResultStatus code)
{
    return {code, "", {}};
}

}  // namespace

RequestResult componentRoute(Common::IProjectManager& projects, const std::string& method, const Segments& s,
                             const std::string& body)
{
    if (method == "GET" && s.size() == 1) {
        return {0, dumpJson(projects.getLoadedComponentNames()), {}};
    }
    if (method == "POST") {
        if (s.size() != 1) return status(4);
        try {
            projects.getComponent(body);
        } catch (const Common::ProjectStoreRecallException&) {
            return status(7);
        }
        return status(0);
    }
    if (s.size() < 2) return status(4);

    // Only a loaded component is addressed by name; a registered but unloaded one is not found.
    const auto names = projects.getLoadedComponentNames();
    if (std::find(names.begin(), names.end(), s[1]) == names.end()) return status(4);
    const std::string& name = s[1];

    if (method == "GET") {
        auto component = projects.getComponent(name);
        const auto settings = component->storeSettings();
        const std::string text(settings.begin(), settings.end());
        if (s.size() == 2) return {0, dumpJson({{"id", component->getName()}, {"settings", text}}), {}};
        if (s.size() == 3 && s[2] == "settings") return {0, text, {}};
        return status(4);
    }
    if (method == "PUT") {
        if (s.size() != 3 || s[2] != "settings") return status(4);
        projects.getComponent(name)->restoreSettings(std::vector<std::uint8_t>(body.begin(), body.end()));
        return status(0);
    }
    if (method == "DELETE") {
        if (s.size() != 2) return status(4);
        projects.unloadComponent(name);
        return status(0);
    }
    return status(4);
}

}  // namespace BackendAPI
