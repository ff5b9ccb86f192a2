#include <stdexcept>

#include <nlohmann/json.hpp>

#include "IDeviceManager.h"
#include "IDeviceRepository.h"
#include "IProjectManager.h"
#include "KorvoIDGenerator.h"
#include "KorvoXMLProjectDataProvider.h"
#include "KorvoProjectManager.h"
#include "ProjectStoreRecallException.h"
#include "Routes.h"

namespace BackendAPI {
namespace {

using Common::RequestResult;

RequestResult status(Common::ResultStatus code)
{
    return {code, "", {}};
}

RequestResult identifierList(const std::vector<Common::Identifier>& ids)
{
    auto list = nlohmann::json::array();
    for (const auto& id : ids) list.push_back(Common::KorvoIDGenerator::toString(id));
    return {0, dumpJson(list), {}};
}

RequestResult recallFailure(const Common::ProjectStoreRecallException& e)
{
    std::string text = "Recall system failed!";
    switch (e.cause()) {
    case 1: return {7, text + " Error: Mailformed payload. Details: " + e.details(), {}};
    case 0: return {2, text + " Error: Not implemented", {}};
    default: return {8, text + " Error: Internal. Details: " + e.details(), {}};
    }
}

}  // namespace

RequestResult systemGetRoute(Common::IProjectManager& projects, DeviceLayer::IDeviceManager& devices, const Segments& s)
{
    if (s.size() == 1) {
        try {
            const auto bytes = projects.store();
            return {0, std::string(bytes.begin(), bytes.end()), Common::KorvoProjectManager::makeAttachmentHeaders(projects.getFileName())};
        } catch (const Common::ProjectStoreRecallException& e) {
            return {8, "Store system failed! " + e.details(), {}};
        }
    }
    if (s.size() == 2 && s[1] == "devices") return identifierList(devices.getManagedDeviceIds());
    if (s.size() == 2 && s[1] == "unmanaged_devices") return identifierList(devices.getUnmanagedDeviceIds());
    return status(4);
}

RequestResult systemPostRoute(Common::IProjectManager& projects, DeviceLayer::IDeviceManager& devices, const Segments& s,
                              const std::string& body)
{
    if (s.size() == 1) {
        try {
            Common::KorvoXMLProjectDataProvider provider(std::vector<std::uint8_t>(body.begin(), body.end()));
            projects.recall(provider);
            return status(0);
        } catch (const Common::ProjectStoreRecallException& e) {
            return recallFailure(e);
        }
    }
    if (s.size() == 2 && s[1] == "devices") {
        const auto value = nlohmann::json::parse(body);
        if (!value.is_object() || !value.contains("id")) return status(7);
        const auto text = value.at("id").get<std::string>();
        try {
            devices.manageDevice(Common::KorvoIDGenerator::parseId(text));
        } catch (const std::invalid_argument&) {
            return status(7);
        } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
            return status(4);
        }
        return status(0);
    }
    return status(4);
}

RequestResult systemDeleteRoute(Common::IProjectManager& projects, DeviceLayer::IDeviceManager& devices,
                                const Segments& s)
{
    if (s.size() == 1) {
        try {
            projects.restoreFromHistory();
            return status(0);
        } catch (const Common::ProjectStoreRecallException& e) {
            return recallFailure(e);
        }
    }
    if (s.size() == 3 && s[1] == "devices") {
        try {
            devices.unmanageDevice(Common::KorvoIDGenerator::parseId(s[2]));
        } catch (const std::invalid_argument&) {
            return status(4);
        } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
            return status(4);
        } catch (const DeviceLayer::IDeviceRepository::DeviceNotFoundException&) {
            return status(4);  // not among the managed devices
        }
        return status(0);
    }
    return status(4);
}

}  // namespace BackendAPI
