#include "TovaOcaJsonValue.h"

#include "NumberConversion.h"

namespace TVAL {
namespace {

// The whole part of a number, or of a decimal text, before it is cut to the binding's width.
std::int64_t wholeNumber(const nlohmann::json& member)
{
    switch (member.type()) {
    case nlohmann::json::value_t::string: return Common::stoul32(member.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean: return member.get<bool>() ? 1 : 0;
    case nlohmann::json::value_t::number_integer: return member.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: return static_cast<std::int64_t>(member.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return Common::truncateToInt64(member.get<double>());
    default: return member.get<std::int64_t>();  // the library's "type must be number, but is ..."
    }
}

}  // namespace

template <>
bool fromJsonValue<bool>(const nlohmann::json& member)
{
    switch (member.type()) {
    case nlohmann::json::value_t::string: return member.get_ref<const std::string&>() == "true";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return wholeNumber(member) != 0;
    default: return member.get<bool>();  // a boolean, or the library's "type must be boolean, but is ..."
    }
}

template <>
float fromJsonValue<float>(const nlohmann::json& member)
{
    switch (member.type()) {
    case nlohmann::json::value_t::string: return Common::stof32(member.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean: return member.get<bool>() ? 1.0f : 0.0f;
    case nlohmann::json::value_t::number_float: return Common::narrowToFloat(member.get<double>());
    default: return member.get<float>();  // integers, or the library's "type must be number, but is ..."
    }
}

template <>
std::uint16_t fromJsonValue<std::uint16_t>(const nlohmann::json& member)
{
    return static_cast<std::uint16_t>(wholeNumber(member));
}

template <>
std::uint8_t fromJsonValue<std::uint8_t>(const nlohmann::json& member)
{
    return static_cast<std::uint8_t>(wholeNumber(member));
}

template <>
std::string fromJsonValue<std::string>(const nlohmann::json& member)
{
    return member.get<std::string>();
}

}  // namespace TVAL
