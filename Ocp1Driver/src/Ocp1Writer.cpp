/*
 * Appends values to a byte buffer in big-endian wire form. Wider integers are built from two
 * halves of the next smaller size, floats go out as their bit patterns, and structured values
 * write their fields in order through the same primitives. Strings, blobs and counts carry a
 * 16-bit prefix and are checked before their first byte is written, so a refused one throws
 * EncodeError and leaves the buffer unchanged.
 */
#include "Ocp1Writer.h"

#include <bit>

#include "Ocp1Utf8.h"

namespace Ocp1 {

void Writer::count(std::size_t n)
{
    if (n > 0xFFFF) throw EncodeError("more than 65535 items for a u16 count");
    u16(static_cast<std::uint16_t>(n));
}

void Writer::u16(std::uint16_t value)
{
    // High byte first, so 0x0203 is written as 02 03.
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(value));
}

void Writer::u32(std::uint32_t value)
{
    // Upper half first: 0x04050607 becomes 0405 followed by 0607.
    u16(static_cast<std::uint16_t>(value >> 16));
    u16(static_cast<std::uint16_t>(value));
}

void Writer::u64(std::uint64_t value)
{
    u32(static_cast<std::uint32_t>(value >> 32));
    u32(static_cast<std::uint32_t>(value));
}

void Writer::f32(float value)
{
    // The float's bits go out unchanged, so -6.0f becomes c0c00000.
    u32(std::bit_cast<std::uint32_t>(value));
}

void Writer::f64(double value)
{
    u64(std::bit_cast<std::uint64_t>(value));
}

void Writer::string(std::string_view utf8)
{
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
    std::size_t codePoints = 0;
    // Each step counts one code point and advances by that sequence's length. An empty string
    // skips the loop and writes the count 0000.
    for (std::size_t at = 0; at < bytes.size(); ++codePoints) {
        const auto step = detail::nextCodePoint(bytes.subspan(at));
        // Truncated and Invalid both throw here, before any byte of the string is written.
        if (step.result != detail::Utf8Result::Ok) throw EncodeError("string is not valid UTF-8");
        at += step.length;
    }
    // The limit is on code points, not bytes: 65535 two-byte characters, 131070 bytes, are still
    // accepted.
    if (codePoints > 0xFFFF) throw EncodeError("string over 65535 code points");
    u16(static_cast<std::uint16_t>(codePoints));
    // The bytes follow the prefix unchanged. A reader uses the code point count, not a byte
    // length, to find where they end.
    raw(bytes);
}

void Writer::blob(std::span<const std::uint8_t> data)
{
    // Unlike string, a blob's prefix counts bytes.
    if (data.size() > 0xFFFF) throw EncodeError("blob over 65535 bytes");
    u16(static_cast<std::uint16_t>(data.size()));
    raw(data);
}

void Writer::classID(const ClassID& id)
{
    // Each field is one u16 item, so {1, 1, 1, 5} writes 0004 0001 0001 0001 0005.
    list(id, [](Writer& w, std::uint16_t field) { w.u16(field); });
}

void Writer::classIdentification(const ClassIdentification& value)
{
    classID(value.classID);
    u16(value.version);
}

void Writer::objectIdentification(const ObjectIdentification& value)
{
    u32(value.ono);
    classIdentification(value.classIdentification);
}

void Writer::blockMember(const BlockMember& value)
{
    objectIdentification(value.memberObjectIdentification);
    // The member's own identification comes first, then the number of the object that contains it.
    u32(value.containerObjectNumber);
}

void Writer::version(const Version& value)
{
    u32(value.major);
    u32(value.minor);
    u32(value.build);
    u16(value.component);
}

void Writer::eventID(const EventID& value)
{
    u16(value.defLevel);
    u16(value.eventIndex);
}

void Writer::event(const Event& value)
{
    u32(value.emitterONo);
    eventID(value.eventID);
}

void Writer::methodID(const MethodID& value)
{
    u16(value.defLevel);
    u16(value.methodIndex);
}

void Writer::method(const Method& value)
{
    u32(value.ono);
    methodID(value.methodID);
}

void Writer::propertyID(const PropertyID& value)
{
    u16(value.defLevel);
    u16(value.propertyIndex);
}

}  // namespace Ocp1
