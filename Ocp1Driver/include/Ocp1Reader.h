#pragma once

// Reads OCP.1 values from big-endian bytes. Every failure throws DecodeError; the reader never
// reads outside its span.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Ocp1Types.h"

namespace Ocp1 {

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    float f32();
    double f64();
    bool boolean() { return u8() != 0; }

    // An OcaString: exactly as many code points as counted, validated as UTF-8.
    std::string string();
    Bytes blob();

    ClassID classID();
    ClassIdentification classIdentification();
    ObjectIdentification objectIdentification();
    BlockMember blockMember();
    Version version();
    EventID eventID();
    Event event();
    MethodID methodID();
    Method method();
    PropertyID propertyID();

    // An OcaList: a u16 count, then each item as readItem(reader) reads it.
    template <class ReadItem>
    auto list(ReadItem&& readItem)
    {
        std::vector<decltype(readItem(*this))> items;
        const std::uint16_t count = u16();
        // Every item takes at least a byte, so the count alone cannot make us allocate much.
        items.reserve(std::min<std::size_t>(count, remaining()));
        for (std::uint16_t i = 0; i < count; ++i) items.push_back(readItem(*this));
        return items;
    }

    // An OcaMap (or multimap): a u16 count of key/value pairs, kept in wire order.
    template <class ReadKey, class ReadValue>
    auto map(ReadKey&& readKey, ReadValue&& readValue)
    {
        std::vector<std::pair<decltype(readKey(*this)), decltype(readValue(*this))>> pairs;
        const std::uint16_t count = u16();
        pairs.reserve(std::min<std::size_t>(count, remaining()));
        for (std::uint16_t i = 0; i < count; ++i) {
            auto key = readKey(*this);
            pairs.emplace_back(std::move(key), readValue(*this));
        }
        return pairs;
    }

    std::span<const std::uint8_t> raw(std::size_t size);
    std::span<const std::uint8_t> rest() { return raw(remaining()); }

    std::size_t remaining() const { return bytes_.size() - position_; }
    std::size_t position() const { return position_; }
    // Throws TrailingBytes unless everything was read.
    void expectEnd() const;

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace Ocp1
