#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "IJSONObject.h"

namespace Serialization {

// Receives one rendering as a sequence of JSON tokens; visitors write through it, so that each
// rendering is written once whatever becomes of it (a JSON value, text, or nothing at all while the
// object collector walks a tree). The members of an object may come in any order, and a member
// given twice keeps its last value: every writer puts them in ascending byte order of their names,
// as the JSON library's objects hold them.
class JsonWriter {
public:
    virtual ~JsonWriter() = default;

    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void signedNumber(std::int64_t value) = 0;
    virtual void unsignedNumber(std::uint64_t value) = 0;
    virtual void floatNumber(double value) = 0;
    virtual void string(std::string_view value) = 0;
    virtual void beginObject() = 0;
    // Names the member whose value comes next; `name` must stay valid until its object ends.
    virtual void key(std::string_view name) = 0;
    virtual void endObject() = 0;
    virtual void beginArray() = 0;
    virtual void endArray() = 0;
    // The rendering of `item`, a structure that the object being written holds (a port, a member
    // identification, a version...).
    virtual void rendering(Common::IJSONObject& item) = 0;

    // Numbers keep the kind of their source: signed integers stay signed, unsigned ones unsigned,
    // floats are widened to double. Optionals give null when empty, vectors arrays.
    template <typename T>
    void value(const T& v);

    template <typename T>
    void member(std::string_view name, const T& v)
    {
        key(name);
        value(v);
    }

    // `items` as an array of their renderings, in list order.
    template <typename T>
    void renderings(std::string_view name, std::vector<T>& items)
    {
        key(name);
        beginArray();
        for (auto& item : items) rendering(item);
        endArray();
    }
};

namespace detail {
template <typename T>
inline constexpr bool isOptional = false;
template <typename T>
inline constexpr bool isOptional<std::optional<T>> = true;
}  // namespace detail

template <typename T>
void JsonWriter::value(const T& v)
{
    if constexpr (std::is_same_v<T, std::nullptr_t>) {
        null();
    } else if constexpr (std::is_same_v<T, bool>) {
        boolean(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        signedNumber(v);
    } else if constexpr (std::is_integral_v<T>) {
        unsignedNumber(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        floatNumber(v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        string(v);
    } else if constexpr (detail::isOptional<T>) {
        if (v) {
            value(*v);
        } else {
            null();
        }
    } else {
        beginArray();
        for (const auto& element : v) value(static_cast<typename T::value_type>(element));
        endArray();
    }
}

}  // namespace Serialization
