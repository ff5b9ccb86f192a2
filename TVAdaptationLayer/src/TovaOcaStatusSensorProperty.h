#pragma once

#include <memory>
#include <string>

#include "TovaOcaProperty.h"

namespace TVAL {

// A status text of the device reported as a level: 0 OK, 1 warning, 2 fault, 3 anything else.
class TovaOcaStatusSensorProperty : public TovaOcaProperty {
public:
    static std::shared_ptr<ITovaOcaProperty> create(std::string key, const std::string& rolePath,
                                                    const Common::DeviceUtils::RoleToOcaObjectIDLookupCache& roles);

    TovaOcaStatusSensorProperty(std::string key, std::weak_ptr<OCAModel::IOcaRoot> object);

    nlohmann::json toJson() override;
    void fromJson(const nlohmann::json&) override {}

    // The first of "OK", "Warning", "Fault" found anywhere in the text, case-sensitive, decides.
    static int levelOf(const std::string& status);
};

}  // namespace TVAL
