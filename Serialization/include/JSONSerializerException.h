#pragma once

#include <cstdint>
#include <exception>

namespace Serialization {

// A rendering or an application of JSON that the model cannot satisfy. Carries no text of its
// own; callers turn the code into their answer.
class JSONSerializerException : public std::exception {
public:
    // Deserializing into a value structure, a device, a device instance or an event.
    static constexpr std::int32_t NotSupported = 0;
    // The device layer does not know the device or instance being rendered.
    static constexpr std::int32_t NotFound = 1;
    // Wrong object for the visitor, failed identity check, missing required member, expired
    // event data, or an object of the tree that can no longer be locked.
    static constexpr std::int32_t DoesNotFit = 2;

    explicit JSONSerializerException(std::int32_t code) : code(code) {}

    std::int32_t code;
};

}  // namespace Serialization
