/*
 * Reads big-endian values from a byte span, moving a position forward. Every read goes through
 * raw, which throws ReadPastEnd instead of going past the end. The composite OCP.1 types read
 * their fields in order with these primitives.
 */
#include "Ocp1Reader.h"

#include <bit>

#include "Ocp1Utf8.h"

namespace Ocp1 {

// The span returned views the Reader's own bytes and does not copy them.
std::span<const std::uint8_t> Reader::raw(std::size_t size)
{
    if (size > remaining()) throw DecodeError(Fault::ReadPastEnd);
    const auto taken = bytes_.subspan(position_, size);
    position_ += size;
    return taken;
}

std::uint8_t Reader::u8()
{
    return raw(1)[0];
}

std::uint16_t Reader::u16()
{
    const auto b = raw(2);
    // The first byte is the high one: 0x01 0x02 gives 0x0102, which is 258.
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t Reader::u32()
{
    const auto b = raw(4);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::uint64_t Reader::u64()
{
    // The high word is read in its own statement, so it is sure to come before the low word.
    const std::uint64_t high = u32();
    return (high << 32) | u32();
}

float Reader::f32()
{
    // The u32's bits are taken as the float's bit pattern; the value is not converted as a number.
    return std::bit_cast<float>(u32());
}

double Reader::f64()
{
    return std::bit_cast<double>(u64());
}

std::string Reader::string()
{
    // The count is of code points, not bytes, so the byte length is found by walking one UTF-8
    // sequence at a time. For example, count 2 over "é" and "a" takes 3 bytes.
    const std::uint16_t count = u16();
    const std::size_t start = position_;
    for (std::uint16_t i = 0; i < count; ++i) {
        // Reaching the end with code points still owed counts as running past the end.
        if (position_ == bytes_.size()) throw DecodeError(Fault::StringPastEnd);
        const auto step = detail::nextCodePoint(bytes_.subspan(position_));
        if (step.result == detail::Utf8Result::Truncated) throw DecodeError(Fault::StringPastEnd);
        if (step.result == detail::Utf8Result::Invalid) throw DecodeError(Fault::InvalidUtf8);
        position_ += step.length;
    }
    return {reinterpret_cast<const char*>(bytes_.data() + start), position_ - start};
}

Bytes Reader::blob()
{
    // The blob is a u16 byte length, then that many bytes, copied out.
    const auto data = raw(u16());
    return {data.begin(), data.end()};
}

ClassID Reader::classID()
{
    return list([](Reader& r) { return r.u16(); });
}

ClassIdentification Reader::classIdentification()
{
    ClassIdentification value;
    value.classID = classID();
    value.version = u16();
    return value;
}

ObjectIdentification Reader::objectIdentification()
{
    ObjectIdentification value;
    value.ono = u32();
    value.classIdentification = classIdentification();
    return value;
}

BlockMember Reader::blockMember()
{
    BlockMember value;
    value.memberObjectIdentification = objectIdentification();
    value.containerObjectNumber = u32();
    return value;
}

Version Reader::version()
{
    Version value;
    value.major = u32();
    value.minor = u32();
    value.build = u32();
    value.component = u16();
    return value;
}

EventID Reader::eventID()
{
    EventID value;
    value.defLevel = u16();
    value.eventIndex = u16();
    return value;
}

Event Reader::event()
{
    Event value;
    value.emitterONo = u32();
    value.eventID = eventID();
    return value;
}

MethodID Reader::methodID()
{
    MethodID value;
    value.defLevel = u16();
    value.methodIndex = u16();
    return value;
}

Method Reader::method()
{
    Method value;
    value.ono = u32();
    value.methodID = methodID();
    return value;
}

PropertyID Reader::propertyID()
{
    PropertyID value;
    value.defLevel = u16();
    value.propertyIndex = u16();
    return value;
}

void Reader::expectEnd() const
{
    if (remaining() != 0) throw DecodeError(Fault::TrailingBytes);
}

}  // namespace Ocp1
