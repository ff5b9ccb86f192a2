#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace OCAModel {

// A dynamically typed property value or key; monostate means "no value".
using OcaValueHolder = std::variant<std::monostate, bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t,
                                    std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, float, double,
                                    std::string>;

}  // namespace OCAModel
