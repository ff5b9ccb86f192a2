#pragma once

// Members of applied JSON (PUT bodies, event IDs of subscriptions) read as the model's types. A
// value of the wrong JSON type is the library's type error with its text; a number the type cannot
// hold is std::out_of_range, so that nothing the client did not send is ever applied.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace Serialization::MemberValues {

namespace detail {

[[noreturn]] inline void throwTypeError(const char* expected, const nlohmann::json& value)
{
    throw nlohmann::json::type_error::create(
        302, std::string("type must be ") + expected + ", but is " + value.type_name(), &value);
}

// Whether `x` lies within the values of T; a fraction between them truncates toward zero.
template <typename T>
bool holds(double x)
{
    using Limits = std::numeric_limits<T>;
    if constexpr (std::is_floating_point_v<T>) {
        return x >= -Limits::max() && x <= Limits::max();  // false for NaN
    } else {
        // 2 to the number of value bits, one past the largest value, is exact as a double. Below it,
        // no double lies between the largest 64-bit value and it.
        constexpr double end = static_cast<double>(T{1} << (Limits::digits - 1)) * 2.0;
        constexpr bool maxIsExact = Limits::digits <= std::numeric_limits<double>::digits;
        return x >= static_cast<double>(Limits::min()) && x < end &&
               (!maxIsExact || x <= static_cast<double>(Limits::max()));
    }
}

}  // namespace detail

// `value` as a T. Booleans are not numbers here, unlike in the library's own conversion.
template <typename T>
T number(const nlohmann::json& value, std::string_view member)
{
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
    switch (value.type()) {
    case nlohmann::json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(n);  // every 64-bit integer is within the range of a float
        } else if (std::in_range<T>(n)) {
            return static_cast<T>(n);
        }
        break;
    }
    case nlohmann::json::value_t::number_integer: {
        const auto n = value.get<std::int64_t>();
        if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(n);
        } else if (std::in_range<T>(n)) {
            return static_cast<T>(n);
        }
        break;
    }
    case nlohmann::json::value_t::number_float: {
        const auto x = value.get<double>();
        if (detail::holds<T>(x)) return static_cast<T>(x);
        break;
    }
    default: detail::throwTypeError("number", value);
    }
    throw std::out_of_range(std::string(member) + ": " + value.dump() + " is out of range");
}

// `value` as a T of the model: a number, a boolean (the library's conversion) or an array of numbers.
template <typename T>
T as(const nlohmann::json& value, std::string_view member)
{
    if constexpr (std::is_same_v<T, bool>) {
        return value.get<bool>();
    } else if constexpr (std::is_arithmetic_v<T>) {
        return number<T>(value, member);
    } else {
        if (!value.is_array()) detail::throwTypeError("array", value);
        T result;
        result.reserve(value.size());
        for (const auto& element : value) result.push_back(number<typename T::value_type>(element, member));
        return result;
    }
}

}  // namespace Serialization::MemberValues
