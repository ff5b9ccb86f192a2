#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace OCAModel {

using OcaONo = std::uint32_t;  // 0 means "no object"
using OcaClassIDField = std::uint16_t;
using OcaClassID = std::vector<OcaClassIDField>;  // e.g. {1, 1, 3} for the block class
using OcaClassVersionNumber = std::uint16_t;
using OcaBlob = std::vector<std::uint8_t>;
using OcaPowerState = std::uint8_t;  // passed through unchanged
using OcaPositionNumber = std::uint16_t;

// Result of most AES70 operations: 0 is success, anything else a failure; out parameters are
// only meaningful on success. The named values are the AES70 status codes.
using OcaStatus = std::int32_t;

namespace OcaStatusCode {
inline constexpr OcaStatus OK = 0;
inline constexpr OcaStatus ProtocolVersionError = 1;
inline constexpr OcaStatus DeviceError = 2;
inline constexpr OcaStatus Locked = 3;
inline constexpr OcaStatus BadFormat = 4;
inline constexpr OcaStatus BadONo = 5;
inline constexpr OcaStatus ParameterError = 6;
inline constexpr OcaStatus ParameterOutOfRange = 7;
inline constexpr OcaStatus NotImplemented = 8;
inline constexpr OcaStatus InvalidRequest = 9;
inline constexpr OcaStatus ProcessingFailed = 10;
inline constexpr OcaStatus BadMethod = 11;
inline constexpr OcaStatus PartiallySucceeded = 12;
inline constexpr OcaStatus Timeout = 13;
inline constexpr OcaStatus BufferOverflow = 14;
}  // namespace OcaStatusCode

inline bool isOk(OcaStatus status) { return status == OcaStatusCode::OK; }

// A device may report values outside the named ones; they pass through unchanged.
enum class OcaSensorReadingState : std::uint8_t { Unknown = 0, Valid = 1, UnderRange = 2, OverRange = 3, Error = 4 };

// What a property-changed event reports about its property.
enum class OcaPropertyChangeType : std::uint32_t {
    CurrentChanged = 1,
    MinChanged = 2,
    MaxChanged = 3,
    ItemAdded = 4,
    ItemChanged = 5,
    ItemDeleted = 6
};

}  // namespace OCAModel
