#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "IOcaRoot.h"

namespace TVAL {

// One named value of a frame or channel, backed by one AES70 object of the device. Every read goes
// to the device; nothing is cached.
class ITovaOcaProperty {
public:
    virtual ~ITovaOcaProperty() = default;
    // {key: the current value}.
    virtual nlohmann::json toJson() = 0;
    // Adds the members of toJson() to `document`, an object. Documents of many values use this: the
    // value bindings write their member without building an object of their own.
    virtual void appendTo(nlohmann::json& document)
    {
        auto value = toJson();
        if (!value.is_object()) return;
        for (auto& item : value.items()) document[item.key()] = std::move(item.value());
    }
    // Writes body[key] to the device; `body` holds the key.
    virtual void fromJson(const nlohmann::json& body) = 0;
    // The JSON member name of the value (not the role path of its object).
    virtual std::string getKey() = 0;
    // Empty when the object was not found on the device, and for fixed values.
    virtual std::weak_ptr<OCAModel::IOcaRoot> getObject() = 0;
};

}  // namespace TVAL
