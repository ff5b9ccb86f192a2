/*
 * Binds a device status text to a numeric level. The factory resolves the string sensor by role
 * path, and each toJson reads the current text and ranks it with levelOf, so nothing is kept
 * between reads.
 */
#include "TovaOcaStatusSensorProperty.h"

#include <array>
#include <utility>

#include "IOcaStringSensor.h"

namespace TVAL {

std::shared_ptr<ITovaOcaProperty> TovaOcaStatusSensorProperty::create(
    std::string key, const std::string& rolePath, const Common::DeviceUtils::RoleToOcaObjectIDLookupCache& roles)
{
    return std::make_shared<TovaOcaStatusSensorProperty>(std::move(key), objectOf(roles, rolePath));
}

TovaOcaStatusSensorProperty::TovaOcaStatusSensorProperty(std::string key, std::weak_ptr<OCAModel::IOcaRoot> object)
    : TovaOcaProperty(std::move(key), std::move(object))
{
}

int TovaOcaStatusSensorProperty::levelOf(const std::string& status)
{
    // In this order: a text naming both OK and Fault is OK.
    static const std::array<const char*, 3> words{"OK", "Warning", "Fault"};
    for (std::size_t level = 0; level < words.size(); ++level) {
        // Substring match in the array's order: "Fault: OK" gives 0, "Warning" gives 1, and "OKAY"
        // also gives 0.
        if (status.find(words[level]) != std::string::npos) return static_cast<int>(level);
    }
    // When no word is found, an empty text included, the result is 3.
    return static_cast<int>(words.size());
}

nlohmann::json TovaOcaStatusSensorProperty::toJson()
{
    const auto sensor = getTypedObject<OCAModel::IOcaStringSensor>();
    std::string status;
    // A failed read throws instead of reporting level 3.
    if (!OCAModel::isOk(sensor->GetString(status))) fail("Can not read sensor.");
    nlohmann::json result;
    result[getKey()] = levelOf(status);
    return result;
}

}  // namespace TVAL
