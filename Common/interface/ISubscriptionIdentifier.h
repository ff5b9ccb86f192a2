#pragma once

#include <cstdint>

namespace Common {

// Names what a handler subscribes to.
class ISubscriptionIdentifier {
public:
    static constexpr std::int32_t DeviceInstanceEventKind = 1;
    static constexpr std::int32_t DeviceManagerEventKind = 2;

    virtual ~ISubscriptionIdentifier() = default;
    virtual std::int32_t kind() const = 0;
};

}  // namespace Common
