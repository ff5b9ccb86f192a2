#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace TVAL {

// A member of a written body as the value type of a binding. Conversion errors are the JSON
// library's type errors and the standard conversion errors with their fixed texts; they reach the
// client unwrapped. A JSON number that the type cannot take without undefined behaviour (NaN, an
// infinity, beyond the range of the conversion) is std::out_of_range.
template <class T>
T fromJsonValue(const nlohmann::json& member);

// "true" alone is true among texts; numbers by their whole part.
template <>
bool fromJsonValue<bool>(const nlohmann::json& member);
// Texts as strtof reads them; booleans as 0 or 1.
template <>
float fromJsonValue<float>(const nlohmann::json& member);
// Texts as strtoul reads them (32 bits), numbers by their whole part, booleans as 0 or 1; then cut
// to the width of the type.
template <>
std::uint16_t fromJsonValue<std::uint16_t>(const nlohmann::json& member);
template <>
std::uint8_t fromJsonValue<std::uint8_t>(const nlohmann::json& member);
// Strings only.
template <>
std::string fromJsonValue<std::string>(const nlohmann::json& member);

}  // namespace TVAL
