#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "IDeviceManager.h"
#include "JSONDeserializer.h"
#include "JSONSerializer.h"
#include "JSONTextRenderer.h"
#include "KorvoIDGenerator.h"
#include "NumberConversion.h"
#include "RecursiveObjectNumberSerializer.h"
#include "Routes.h"

namespace BackendAPI {
namespace {

using Common::RequestResult;

RequestResult ok(const nlohmann::json& value)
{
    return {0, dumpJson(value), {}};
}

RequestResult status(Common::ResultStatus code)
{
    return {code, "", {}};
}

nlohmann::json render(Common::IJSONObject& object)
{
    Serialization::JSONSerializer serializer;
    object.Accept(serializer);
    return serializer.getJSON();
}

RequestResult applyBody(Common::IJSONObject& object, const std::string& body)
{
    const auto value = nlohmann::json::parse(body);
    Serialization::JSONDeserializer deserializer(value);
    object.AcceptDeserializer(deserializer);
    return status(0);
}

RequestResult objectList(OCAModel::IOcaDevice& instance)
{
    std::vector<OCAModel::OcaObjectIdentification> identifications;
    try {
        identifications = Serialization::collectObjectIdentifications(instance);
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException& e) {
        // A device without its device manager or root block is broken, not absent.
        throw std::runtime_error(std::string("Object tree incomplete: ") + e.what());
    }
    // Written straight as text: the same bytes as a dumped list, without building it first.
    Serialization::JSONTextRenderer list;
    list.beginArray();
    for (const auto& identification : identifications) {
        if (auto object = instance.GetOcaObject(identification).lock()) list.render(*object);
    }
    list.endArray();
    return {Common::RouteStatus::Ok, list.takeText(), {}};
}

RequestResult routeInDevice(Common::IDevice& device, const Segments& s, Access access, const std::string& body)
{
    std::size_t i = 2;
    if (i == s.size()) return access == Access::Read ? ok(render(device)) : applyBody(device, body);

    std::shared_ptr<Common::IDeviceInstance> instance;
    if (s[i] == "instances") {
        if (i + 1 == s.size()) {
            if (access == Access::Write) return status(4);
            auto list = nlohmann::json::array();
            for (const auto& entry : device.getInstances()) list.push_back(render(*entry.instance));
            return ok(list);
        }
        instance = device.getInstanceById(Common::KorvoIDGenerator::parseId(s[i + 1])).instance;
        if (!instance) throw Common::IDevice::DeviceInstanceNotFoundException();
        i += 2;
        if (i == s.size()) return access == Access::Read ? ok(render(*instance)) : applyBody(*instance, body);
    } else {
        instance = device.getActiveInstance().instance;
        if (!instance) throw std::runtime_error("FATAL, device impl. error, no active instance.");
    }

    if (s[i] != "objects") return status(4);
    if (i + 1 == s.size()) return access == Access::Read ? objectList(*instance) : status(4);
    // Segments after the object number are ignored.
    const OCAModel::OcaONo number = Common::stoul32(s[i + 1]);
    auto object = instance->GetOcaObject(OCAModel::OcaObjectIdentification{number, {}, 0}).lock();
    if (!object) return status(4);
    return access == Access::Read ? ok(render(*object)) : applyBody(*object, body);
}

}  // namespace

std::string dumpJson(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RequestResult deviceListRoute(DeviceLayer::IDeviceManager& devices)
{
    auto list = nlohmann::json::array();
    for (const auto& id : devices.getDeviceIds()) {
        std::shared_ptr<Common::IDevice> device;
        try {
            device = devices.getDevice(id);
        } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
            continue;  // lost since the identifiers were read; the list shows the devices still known
        }
        std::lock_guard guard(*device->getLock());
        list.push_back(render(*device));
    }
    return ok(list);
}

RequestResult deviceRoute(DeviceLayer::IDeviceManager& devices, const Segments& s, Access access, const std::string& body)
{
    try {
        auto device = devices.getDevice(Common::KorvoIDGenerator::parseId(s[1]));
        std::lock_guard guard(*device->getLock());
        return routeInDevice(*device, s, access, body);
    } catch (const std::invalid_argument&) {
        return status(7);
    } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
        return status(4);
    } catch (const Common::IDevice::DeviceInstanceNotFoundException&) {
        return status(4);
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        return status(4);
    }
}

}  // namespace BackendAPI
