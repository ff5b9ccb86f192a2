/*
 * Serves device paths: deviceRoute parses the device identifier, looks the device up and holds its
 * lock while routeInDevice walks from the device to a named or the active instance and then to its
 * objects. Reads render the reached object through a JSONSerializer visitor; writes parse the body
 * and feed it to the object through a JSONDeserializer. deviceListRoute renders every known device
 * under that device's lock and skips devices lost on the way. Anything not found is thrown and
 * turned into NotFound by answeringNotFound.
 */
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "IDeviceManager.h"
#include "JSONDeserializer.h"
#include "JSONSerializer.h"
#include "JSONSerializerException.h"
#include "JSONTextRenderer.h"
#include "KorvoIDGenerator.h"
#include "NumberConversion.h"
#include "RecursiveObjectNumberSerializer.h"
#include "RouteResults.h"
#include "Routes.h"

namespace BackendAPI {
namespace {

using Common::RequestResult;
namespace RouteStatus = Common::RouteStatus;

// The object feeds its members into the serializer through Accept; getJSON returns the value built
// from them.
nlohmann::json render(Common::IJSONObject& object)
{
    Serialization::JSONSerializer serializer;
    object.Accept(serializer);
    return serializer.getJSON();
}

RequestResult applyBody(Common::IJSONObject& object, const std::string& body)
{
    // Invalid JSON throws json::parse_error out of the route; members the deserializer has set
    // before it throws stay set.
    const auto value = nlohmann::json::parse(body);
    Serialization::JSONDeserializer deserializer(value);
    object.AcceptDeserializer(deserializer);
    return status(RouteStatus::Ok);
}

RequestResult objectList(OCAModel::IOcaDevice& instance)
{
    std::vector<OCAModel::OcaObjectIdentification> identifications;
    try {
        // The list keeps the order of these identifications; with the test tree it holds 1, 100,
        // 4096, 4097, 4098, each number once.
        identifications = Serialization::collectObjectIdentifications(instance);
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException& e) {
        // A device without its device manager or root block is broken, not absent.
        throw std::runtime_error(std::string("Object tree incomplete: ") + e.what());
    }
    // Written straight as text: the same bytes as a dumped list, without building it first.
    Serialization::JSONTextRenderer list;
    list.beginArray();
    for (const auto& identification : identifications) {
        // An object that has gone since the identifications were collected fails lock() and is
        // left out.
        if (auto object = instance.GetOcaObject(identification).lock()) list.render(*object);
    }
    list.endArray();
    // The body is already JSON text, so it is not passed through ok() and dumped again.
    return {Common::RouteStatus::Ok, list.takeText(), {}};
}

RequestResult routeInDevice(Common::IDevice& device, const Segments& s, Access access, const std::string& body)
{
    // s[0] is "devices" and s[1] the device identifier, so the walk starts at index 2.
    std::size_t i = 2;
    if (i == s.size()) return access == Access::Read ? ok(render(device)) : applyBody(device, body);

    std::shared_ptr<Common::IDeviceInstance> instance;
    if (s[i] == "instances") {
        if (i + 1 == s.size()) {
            // The instance list cannot be written.
            if (access == Access::Write) return status(RouteStatus::NotFound);
            auto list = nlohmann::json::array();
            for (const auto& entry : device.getInstances()) list.push_back(render(*entry.instance));
            return ok(list);
        }
        // A malformed instance identifier throws std::invalid_argument, answered BadRequest by
        // deviceRoute; an unknown one gives a null instance and, through the throw below,
        // NotFound.
        instance = device.getInstanceById(Common::KorvoIDGenerator::parseId(s[i + 1])).instance;
        if (!instance) throw Common::IDevice::DeviceInstanceNotFoundException();
        i += 2;
        if (i == s.size()) return access == Access::Read ? ok(render(*instance)) : applyBody(*instance, body);
    } else {
        // Without "instances" the walk stays at the same index on the active instance, so
        // devices/{id}/objects/... addresses that instance.
        instance = device.getActiveInstance().instance;
        if (!instance) throw std::runtime_error("FATAL, device impl. error, no active instance.");
    }

    // Any other segment, such as devices/{id}/other, is NotFound.
    if (s[i] != "objects") return status(RouteStatus::NotFound);
    if (i + 1 == s.size()) return access == Access::Read ? objectList(*instance) : status(RouteStatus::NotFound);
    // Segments after the object number are ignored.
    const OCAModel::OcaONo number = Common::stoul32(s[i + 1]);
    // The object is looked up by its number alone; an unknown number such as 5 yields null.
    auto object = instance->GetOcaObject(OCAModel::OcaObjectIdentification{number, {}, 0}).lock();
    if (!object) return status(RouteStatus::NotFound);
    return access == Access::Read ? ok(render(*object)) : applyBody(*object, body);
}

}  // namespace

RequestResult deviceListRoute(DeviceLayer::IDeviceManager& devices)
{
    auto list = nlohmann::json::array();
    for (const auto& id : devices.getDeviceIds()) {
        // A device lost since the identifiers were read, or after its lookup, is left out: the list shows
        // the devices still known.
        try {
            auto device = devices.getDevice(id);
            // Each device is rendered under its own lock, taken and released per device.
            std::lock_guard guard(*device->getLock());
            list.push_back(render(*device));
        } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
        } catch (const Serialization::JSONSerializerException& e) {
            // Serializer errors other than NotFound are not a lost device and leave the route.
            if (e.code != Serialization::JSONSerializerException::NotFound) throw;
        }
    }
    return ok(list);
}

RequestResult deviceRoute(DeviceLayer::IDeviceManager& devices, const Segments& s, Access access, const std::string& body)
{
    return answeringNotFound([&] {
        try {
            auto device = devices.getDevice(Common::KorvoIDGenerator::parseId(s[1]));
            // The lock is held for the whole walk, including the rendering or the write.
            std::lock_guard guard(*device->getLock());
            return routeInDevice(*device, s, access, body);
        } catch (const std::invalid_argument&) {
            return status(RouteStatus::BadRequest);
        }
    });
}

}  // namespace BackendAPI
