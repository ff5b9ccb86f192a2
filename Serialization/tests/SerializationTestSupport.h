#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "IJSONObject.h"
#include "JSONSerializer.h"
#include "JSONSerializerException.h"
#include "OcaTypes.h"

namespace SerializationTest {

// The object number that single-object cases give their fakes.
inline constexpr OCAModel::OcaONo kONo = 4100;

inline nlohmann::json renderJSON(Common::IJSONObject& object)
{
    Serialization::JSONSerializer serializer;
    object.Accept(serializer);
    return serializer.getJSON();
}

// The compact text the native API would send.
inline std::string render(Common::IJSONObject& object) { return renderJSON(object).dump(); }

// The code of the JSONSerializerException that `action` throws; nothing when it throws none.
template <typename Action>
std::optional<int> thrownCode(Action&& action)
{
    try {
        action();
    } catch (const Serialization::JSONSerializerException& error) {
        return error.code;
    }
    return std::nullopt;
}

}  // namespace SerializationTest
