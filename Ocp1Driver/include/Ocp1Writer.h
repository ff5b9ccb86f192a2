#pragma once

// Writes OCP.1 values as big-endian bytes. A value that has no wire form throws EncodeError.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

#include "Ocp1Types.h"

namespace Ocp1 {

class Writer {
public:
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value);
    void u32(std::uint32_t value);
    void u64(std::uint64_t value);
    void i8(std::int8_t value) { u8(static_cast<std::uint8_t>(value)); }
    void i16(std::int16_t value) { u16(static_cast<std::uint16_t>(value)); }
    void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
    void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
    void f32(float value);
    void f64(double value);
    void boolean(bool value) { u8(value ? 1 : 0); }

    // An OcaString: the count is of code points, so the text must be valid UTF-8.
    void string(std::string_view utf8);
    void blob(std::span<const std::uint8_t> data);

    void classID(const ClassID& id);
    void classIdentification(const ClassIdentification& value);
    void objectIdentification(const ObjectIdentification& value);
    void blockMember(const BlockMember& value);
    void version(const Version& value);
    void eventID(const EventID& value);
    void event(const Event& value);
    void methodID(const MethodID& value);
    void method(const Method& value);
    void propertyID(const PropertyID& value);

    template <class Range, class WriteItem>
    void list(const Range& items, WriteItem&& writeItem)
    {
        count(std::size(items));
        for (const auto& item : items) writeItem(*this, item);
    }

    // Pairs in the order given; a map's keys are the caller's to keep unique.
    template <class Range, class WriteKey, class WriteValue>
    void map(const Range& pairs, WriteKey&& writeKey, WriteValue&& writeValue)
    {
        count(std::size(pairs));
        for (const auto& [key, value] : pairs) {
            writeKey(*this, key);
            writeValue(*this, value);
        }
    }

    void raw(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }

    const Bytes& bytes() const& { return bytes_; }
    Bytes take() { return std::move(bytes_); }
    std::size_t size() const { return bytes_.size(); }

private:
    void count(std::size_t n);

    Bytes bytes_;
};

}  // namespace Ocp1
