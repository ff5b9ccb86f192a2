/*
 * Serves the system paths: the whole stored system (GET stores it, POST recalls the body, DELETE
 * restores it) and the set of managed devices. Store, recall and reset run under a ModelLock, and
 * recall and reset go through the model keeper while it is loaded, otherwise through the project
 * manager. recallFailure turns a failed recall or reset into a status and a text. Managing and
 * unmanaging devices are delegated to the device manager, with missing devices answered NotFound
 * by answeringNotFound.
 */
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "IDeviceManager.h"
#include "IDeviceRepository.h"
#include "IProjectManager.h"
#include "KorvoIDGenerator.h"
#include "KorvoXMLProjectDataProvider.h"
#include "KorvoProjectManager.h"
#include "ModelLock.h"
#include "ProjectStoreRecallException.h"
#include "RouteResults.h"
#include "Routes.h"

namespace BackendAPI {
namespace {

using Common::ProjectStoreRecallException;
using Common::RequestResult;
namespace RouteStatus = Common::RouteStatus;

// Each identifier is written in its string form, as a JSON array of strings.
RequestResult identifierList(const std::vector<Common::Identifier>& ids)
{
    auto list = nlohmann::json::array();
    for (const auto& id : ids) list.push_back(Common::KorvoIDGenerator::toString(id));
    return ok(list);
}

// MalformedPayload answers BadRequest and NotImplemented answers NotAllowed; every other cause
// answers Failed. Only the first and the last carry the exception's details.
RequestResult recallFailure(const ProjectStoreRecallException& e)
{
    std::string text = "Recall system failed!";
    switch (e.cause()) {
    case ProjectStoreRecallException::MalformedPayload:
        return {RouteStatus::BadRequest, text + " Error: Mailformed payload. Details: " + e.details(), {}};
    case ProjectStoreRecallException::NotImplemented:
        return {RouteStatus::NotAllowed, text + " Error: Not implemented", {}};
    default: return {RouteStatus::Failed, text + " Error: Internal. Details: " + e.details(), {}};
    }
}

}  // namespace

RequestResult systemGetRoute(Common::IProjectManager& projects, DeviceLayer::IDeviceManager& devices, const Segments& s)
{
    if (s.size() == 1) {
        const ModelLock model(projects);
        try {
            // The stored bytes form the body unchanged, with attachment headers naming the
            // project's file, such as "Show_v1.0.xml".
            const auto bytes = projects.store();
            return {RouteStatus::Ok, std::string(bytes.begin(), bytes.end()),
                    Common::KorvoProjectManager::makeAttachmentHeaders(projects.getFileName())};
        } catch (const ProjectStoreRecallException& e) {
            // A failed store carries no attachment headers.
            return {RouteStatus::Failed, "Store system failed! " + e.details(), {}};
        }
    }
    if (s.size() == 2 && s[1] == "devices") return identifierList(devices.getManagedDeviceIds());
    if (s.size() == 2 && s[1] == "unmanaged_devices") return identifierList(devices.getUnmanagedDeviceIds());
    return status(RouteStatus::NotFound);
}

RequestResult systemPostRoute(Common::IProjectManager& projects, DeviceLayer::IDeviceManager& devices, const Segments& s,
                              const std::string& body)
{
    if (s.size() == 1) {
        const ModelLock model(projects);
        try {
            // Built inside the try, so a body that is no package fails like a recall with
            // MalformedPayload (BadRequest) before the project manager is asked.
            Common::KorvoXMLProjectDataProvider provider(std::vector<std::uint8_t>(body.begin(), body.end()));
            // keeper() is set only while the keeper is among the loaded components; the lock is
            // taken either way.
            if (model.keeper()) {
                model.keeper()->recallProject(provider);
            } else {
                projects.recall(provider);
            }
            return status(RouteStatus::Ok);
        } catch (const ProjectStoreRecallException& e) {
            return recallFailure(e);
        }
    }
    if (s.size() == 2 && s[1] == "devices") {
        // Invalid JSON throws json::parse_error out of the route.
        const auto value = nlohmann::json::parse(body);
        // "{}" and "[]" are both BadRequest.
        if (!value.is_object() || !value.contains("id")) return status(RouteStatus::BadRequest);
        // A non-string identifier, such as {"id":5}, throws json::type_error out of the route.
        const auto text = value.at("id").get<std::string>();
        return answeringNotFound([&] {
            try {
                devices.manageDevice(Common::KorvoIDGenerator::parseId(text));
            } catch (const std::invalid_argument&) {
                // A malformed identifier is BadRequest here; an unknown one reaches
                // answeringNotFound and answers NotFound.
                return status(RouteStatus::BadRequest);
            }
            return status(RouteStatus::Ok);
        });
    }
    return status(RouteStatus::NotFound);
}

RequestResult systemDeleteRoute(Common::IProjectManager& projects, DeviceLayer::IDeviceManager& devices,
                                const Segments& s)
{
    if (s.size() == 1) {
        const ModelLock model(projects);
        try {
            if (model.keeper()) {
                model.keeper()->resetProject();
            } else {
                projects.restoreFromHistory();
            }
            return status(RouteStatus::Ok);
        } catch (const ProjectStoreRecallException& e) {
            return recallFailure(e);
        }
    }
    if (s.size() == 3 && s[1] == "devices") {
        // A device that is not among the managed ones, or a malformed identifier, is not found here.
        return answeringNotFound([&] {
            try {
                // Unlike POST, a malformed identifier is NotFound, as is a device that is not
                // managed.
                devices.unmanageDevice(Common::KorvoIDGenerator::parseId(s[2]));
            } catch (const std::invalid_argument&) {
                return status(RouteStatus::NotFound);
            }
            return status(RouteStatus::Ok);
        });
    }
    return status(RouteStatus::NotFound);
}

}  // namespace BackendAPI
