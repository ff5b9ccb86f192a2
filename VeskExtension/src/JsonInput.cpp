/*
 * Turns outside bytes into a JSON tree and gives checked, typed access to its values, reporting
 * each failure as InvalidInput with a text saying where and why. parseJsonInput checks the byte
 * limit before parsing and the depth limit while parsing. The require functions then check one
 * value each, and rejectUnknownMembers checks an object's keys against an allowed list, stopping
 * at the first stranger.
 */
#include "JsonInput.h"

#include <algorithm>
#include <cmath>

namespace VeskExtension {

namespace {

constexpr int MaxDepth = 32;

class TooDeep : public std::exception {};

}  // namespace

nlohmann::json parseJsonInput(const std::uint8_t* data, std::size_t size, std::size_t maxBytes)
{
    // The size is checked first, so an oversized document is never parsed at all.
    if (size > maxBytes) throw InvalidInput("document longer than " + std::to_string(maxBytes) + " bytes");
    try {
        // The callback sees the depth of each parse event. Returning true keeps every value, so
        // its only effect is to stop the parse by throwing once the depth passes 32.
        return nlohmann::json::parse(data, data + size, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > MaxDepth) throw TooDeep();
            return true;
        });
    } catch (const TooDeep&) {
        throw InvalidInput("nested deeper than " + std::to_string(MaxDepth) + " levels");
    } catch (const nlohmann::json::exception& e) {
        throw InvalidInput(std::string("not JSON: ") + e.what());
    }
}

const nlohmann::json& requireMember(const nlohmann::json& object, const char* name, const std::string& where)
{
    auto it = object.find(name);
    if (it == object.end()) throw InvalidInput(where + " lacks \"" + name + "\"");
    return *it;
}

std::string requireString(const nlohmann::json& value, const std::string& where, std::size_t maxLength)
{
    if (!value.is_string()) throw InvalidInput(where + " must be a string");
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() > maxLength) throw InvalidInput(where + " is longer than " + std::to_string(maxLength) + " bytes");
    return text;
}

bool requireBool(const nlohmann::json& value, const std::string& where)
{
    if (!value.is_boolean()) throw InvalidInput(where + " must be true or false");
    return value.get<bool>();
}

std::uint64_t requireUnsigned(const nlohmann::json& value, const std::string& where, std::uint64_t maximum)
{
    // Any integer counts when it is not negative: 5 passes whether stored as signed or unsigned,
    // -1 fails, and a floating value such as 5.0 fails as well.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        throw InvalidInput(where + " must be a whole number from 0 to " + std::to_string(maximum));
    }
    const auto number = value.get<std::uint64_t>();
    if (number > maximum) throw InvalidInput(where + " must be a whole number from 0 to " + std::to_string(maximum));
    return number;
}

double requireNumber(const nlohmann::json& value, const std::string& where, double minimum, double maximum)
{
    if (!value.is_number()) throw InvalidInput(where + " must be a number");
    const auto number = value.get<double>();
    // A NaN would pass both range comparisons, since they are false for NaN, so isfinite has to
    // reject it first.
    if (!std::isfinite(number) || number < minimum || number > maximum) {
        // The bounds are printed through a json value, so they read as JSON numbers in the
        // message.
        throw InvalidInput(where + " must lie between " + nlohmann::json(minimum).dump() + " and " +
                           nlohmann::json(maximum).dump());
    }
    return number;
}

void rejectUnknownMembers(const nlohmann::json& object, std::initializer_list<const char*> known,
                          const std::string& where)
{
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        if (std::none_of(known.begin(), known.end(), [&key](const char* name) { return key == name; })) {
            // The key is cut to 64 bytes, so a very long key does not make an equally long
            // message.
            throw InvalidInput(where + " has an unknown member \"" + key.substr(0, 64) + "\"");
        }
    }
}

}  // namespace VeskExtension
