#pragma once

// Values of the OCP.1 wire format, as plain structs. Names follow AES70; values are as sent.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Ocp1 {

using Bytes = std::vector<std::uint8_t>;
using ONo = std::uint32_t;
using ClassID = std::vector<std::uint16_t>;  // e.g. {1, 1, 1, 5} for OcaGain
using Status = std::uint8_t;                 // OcaStatus travels as a u8

inline constexpr std::uint8_t kSyncByte = 0x3B;
inline constexpr std::uint16_t kProtocolVersion = 1;
// The size field counts the bytes after the sync byte; the header after it is 9 bytes.
inline constexpr std::uint32_t kHeaderSize = 9;
inline constexpr std::uint32_t kMaxMessageSize = 1u << 20;

// The AES70 status values, as a device replies them; the session reports its own failures with the
// same values.
namespace StatusCode {
inline constexpr Status OK = 0;
inline constexpr Status ProtocolVersionError = 1;
inline constexpr Status DeviceError = 2;
inline constexpr Status Locked = 3;
inline constexpr Status BadFormat = 4;
inline constexpr Status BadONo = 5;
inline constexpr Status ParameterError = 6;
inline constexpr Status ParameterOutOfRange = 7;
inline constexpr Status NotImplemented = 8;
inline constexpr Status InvalidRequest = 9;
inline constexpr Status ProcessingFailed = 10;
inline constexpr Status BadMethod = 11;
inline constexpr Status PartiallySucceeded = 12;
inline constexpr Status Timeout = 13;
inline constexpr Status BufferOverflow = 14;
}  // namespace StatusCode

struct ClassIdentification {
    ClassID classID;
    std::uint16_t version = 0;
    bool operator==(const ClassIdentification&) const = default;
};

struct ObjectIdentification {
    ONo ono = 0;
    ClassIdentification classIdentification;
    bool operator==(const ObjectIdentification&) const = default;
};

struct BlockMember {
    ObjectIdentification memberObjectIdentification;
    ONo containerObjectNumber = 0;
    bool operator==(const BlockMember&) const = default;
};

// A firmware component's version; it carries no name on the wire.
struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::uint16_t component = 0;
    bool operator==(const Version&) const = default;
};

struct EventID {
    std::uint16_t defLevel = 0;
    std::uint16_t eventIndex = 0;
    bool operator==(const EventID&) const = default;
};

struct Event {
    ONo emitterONo = 0;
    EventID eventID;
    bool operator==(const Event&) const = default;
};

struct MethodID {
    std::uint16_t defLevel = 0;
    std::uint16_t methodIndex = 0;
    bool operator==(const MethodID&) const = default;
};

struct Method {
    ONo ono = 0;
    MethodID methodID;
    bool operator==(const Method&) const = default;
};

struct PropertyID {
    std::uint16_t defLevel = 0;
    std::uint16_t propertyIndex = 0;
    bool operator==(const PropertyID&) const = default;
};

inline constexpr EventID kPropertyChangedEvent{1, 1};

// Why bytes were refused. Every decoding failure is one of these, thrown as DecodeError; the
// framer turns it into its failed state, a typed decode leaves it to its caller.
enum class Fault : std::uint8_t {
    ReadPastEnd,
    TrailingBytes,
    InvalidUtf8,
    StringPastEnd,
    BadSync,
    BadVersion,
    SizeBelowHeader,
    MessageTooLarge,
    UnknownType,
    PduTooSmall,
    PduOverrun,
    MissingPdus,
    LeftOverBytes,
    KeepAliveCount,
    KeepAliveSize,
    ParameterCount,
    UnexpectedEvent,
};

std::string_view describe(Fault fault);

class DecodeError : public std::runtime_error {
public:
    explicit DecodeError(Fault fault);
    Fault fault() const { return fault_; }

private:
    Fault fault_;
};

// A value that cannot be put on the wire: a count over 65535, invalid UTF-8, a message over the limit.
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace Ocp1
