/*
 * Exercises Writer and Reader as a pair. Each test writes values, compares the bytes with a
 * hand-written hex layout, and reads them back, expecting the same values and no leftover bytes.
 * Table tests then check that the reader raises the expected Fault for short or malformed bytes,
 * and that the writer refuses values that have no 16-bit-counted form.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "Ocp1Reader.h"
#include "Ocp1TestSupport.h"
#include "Ocp1Writer.h"

using namespace Ocp1;
using Ocp1Test::hex;
using Ocp1Test::normalized;
using Ocp1Test::toHex;

TEST(Ocp1Codec, PrimitivesAreBigEndianAndReadBackAsWritten)
{
    Writer w;
    w.u8(0x01);
    w.u16(0x0203);
    w.u32(0x04050607);
    w.u64(0x08090a0b0c0d0e0f);
    w.i8(-1);
    w.i16(-2);
    w.i32(-3);
    // The lowest int64 checks that the sign bit survives: it is written as 8000000000000000.
    w.i64(std::numeric_limits<std::int64_t>::min());
    w.f32(-6.0f);
    w.f64(1.5);
    w.boolean(true);
    w.boolean(false);
    EXPECT_EQ(toHex(w.bytes()), normalized("01 0203 04050607 08090a0b0c0d0e0f ff fffe fffffffd 8000000000000000"
                                           " c0c00000 3ff8000000000000 01 00"));

    Reader r(w.bytes());
    EXPECT_EQ(r.u8(), 0x01);
    EXPECT_EQ(r.u16(), 0x0203);
    EXPECT_EQ(r.u32(), 0x04050607u);
    EXPECT_EQ(r.u64(), 0x08090a0b0c0d0e0fu);
    EXPECT_EQ(r.i8(), -1);
    EXPECT_EQ(r.i16(), -2);
    EXPECT_EQ(r.i32(), -3);
    EXPECT_EQ(r.i64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(r.f32(), -6.0f);
    EXPECT_EQ(r.f64(), 1.5);
    EXPECT_TRUE(r.boolean());
    EXPECT_FALSE(r.boolean());
    // expectEnd passes only when every byte has been consumed.
    EXPECT_NO_THROW(r.expectEnd());
}

TEST(Ocp1Codec, StringsCountCodePointsNotBytes)
{
    struct Case {
        const char* text;
        const char* wire;
    };
    // The prefix counts code points: the last case is 3 code points in 9 bytes, and the empty
    // string is just 0000.
    for (const Case& c : {Case{"Mute", "0004 4d757465"}, Case{"\xc3\x84", "0001 c384"} /* Ä */, Case{"", "0000"},
                          Case{"\xc3\x84\xe2\x82\xac\xf0\x9f\x98\x80", "0003 c384 e282ac f09f9880"} /* Ä€😀 */}) {
        SCOPED_TRACE(c.wire);
        Writer w;
        w.string(c.text);
        EXPECT_EQ(toHex(w.bytes()), normalized(c.wire));
        Reader r(w.bytes());
        EXPECT_EQ(r.string(), c.text);
        EXPECT_EQ(r.remaining(), 0u);
    }

    // The count, not the bytes left, ends the string: what follows is the next value's.
    const auto bytes = hex("0002 c384 41 42");
    Reader r(bytes);
    // Count 2 takes c384 and 41, which leaves 42 for the u8 read below.
    EXPECT_EQ(r.string(), "\xc3\x84" "A");
    EXPECT_EQ(r.u8(), 0x42);
}

TEST(Ocp1Codec, StructsHaveTheirWireLayout)
{
    const ClassIdentification gain{{1, 1, 1, 5}, 2};
    const ObjectIdentification object{4200, gain};
    const Version version{1, 2, 3, 4};
    const Event event{4200, kPropertyChangedEvent};
    const Method method{0x4788, {1, 1}};
    const PropertyID property{4, 1};

    Writer w;
    w.classIdentification(gain);
    // A block member is the object identification followed by the container number as a u32, so
    // 100 is written as 00000064.
    w.blockMember({object, 100});
    w.version(version);
    w.event(event);
    w.method(method);
    w.propertyID(property);
    EXPECT_EQ(toHex(w.bytes()), normalized("0004 0001 0001 0001 0005 0002"
                                           " | 00001068 0004 0001 0001 0001 0005 0002 00000064"
                                           " | 00000001 00000002 00000003 0004"
                                           " | 00001068 0001 0001 | 00004788 0001 0001 | 0004 0001"));

    Reader r(w.bytes());
    EXPECT_EQ(r.classIdentification(), gain);
    EXPECT_EQ(r.blockMember(), (BlockMember{object, 100}));
    EXPECT_EQ(r.version(), version);
    EXPECT_EQ(r.event(), event);
    EXPECT_EQ(r.method(), method);
    EXPECT_EQ(r.propertyID(), property);
    EXPECT_NO_THROW(r.expectEnd());
}

TEST(Ocp1Codec, ListsAndMapsCarryAU16CountAndKeepTheirOrder)
{
    // Members are written in list order even though 4097 comes before 4096, and the map keeps key
    // 2 before key 1, so neither side sorts.
    const std::vector<ObjectIdentification> members{{4097, {{1, 1, 1, 5}, 2}}, {4096, {{1, 1, 3}, 2}}};
    const std::vector<std::pair<std::uint16_t, std::string>> names{{2, "On"}, {1, "Off"}};
    Writer w;
    w.list(members, [](Writer& out, const ObjectIdentification& o) { out.objectIdentification(o); });
    w.map(
        names, [](Writer& out, std::uint16_t k) { out.u16(k); },
        [](Writer& out, const std::string& v) { out.string(v); });
    // A blob's prefix counts bytes: cafe is two bytes, so the prefix is 0002.
    w.blob(hex("cafe"));
    EXPECT_EQ(toHex(w.bytes()), normalized("0002 | 00001001 0004 0001 0001 0001 0005 0002"
                                           " | 00001000 0003 0001 0001 0003 0002"
                                           " | 0002 | 0002 0002 4f6e | 0001 0003 4f6666 | 0002 cafe"));

    Reader r(w.bytes());
    EXPECT_EQ(r.list([](Reader& in) { return in.objectIdentification(); }), members);
    EXPECT_EQ(r.map([](Reader& in) { return in.u16(); }, [](Reader& in) { return in.string(); }), names);
    EXPECT_EQ(r.blob(), hex("cafe"));
    EXPECT_NO_THROW(r.expectEnd());
}

TEST(Ocp1Codec, ReaderRefusesBytesThatDoNotHoldTheValue)
{
    struct Case {
        const char* name;
        const char* wire;
        std::function<void(Reader&)> read;
        Fault fault;
    };
    const auto readString = [](Reader& r) { r.string(); };
    // The cases tell apart bytes that end too soon from bytes that are wrong: e282 ends inside a
    // code point and expects StringPastEnd, while c341 has a bad continuation byte and expects
    // InvalidUtf8.
    const std::vector<Case> cases{
        {"u32 of 3 bytes", "000001", [](Reader& r) { r.u32(); }, Fault::ReadPastEnd},
        {"f64 of 7 bytes", "3ff80000000000", [](Reader& r) { r.f64(); }, Fault::ReadPastEnd},
        {"string count past the end", "0005 4d757465", readString, Fault::StringPastEnd},
        {"string ends inside a code point", "0001 e282", readString, Fault::StringPastEnd},
        {"string count without its u16", "00", readString, Fault::ReadPastEnd},
        {"overlong encoding", "0001 c080", readString, Fault::InvalidUtf8},
        {"surrogate", "0001 eda080", readString, Fault::InvalidUtf8},
        {"above U+10FFFF", "0001 f4908080", readString, Fault::InvalidUtf8},
        {"lone continuation byte", "0001 80", readString, Fault::InvalidUtf8},
        {"lead byte then ASCII", "0002 c341", readString, Fault::InvalidUtf8},
        {"blob past the end", "0003 0102", [](Reader& r) { r.blob(); }, Fault::ReadPastEnd},
        {"class ID fields past the end", "0003 0001 0001", [](Reader& r) { r.classID(); }, Fault::ReadPastEnd},
        {"version without its component", "00000001 00000002 00000003 00",
         [](Reader& r) { r.version(); }, Fault::ReadPastEnd},
        {"list count past the end", "ffff 0001", [](Reader& r) { r.list([](Reader& in) { return in.u16(); }); },
         Fault::ReadPastEnd},
        {"bytes after the value", "0001 41 00", [](Reader& r) { r.string(); r.expectEnd(); }, Fault::TrailingBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = hex(c.wire);
        Reader r(bytes);
        try {
            c.read(r);
            // Reaching this line means bad bytes were accepted. Any other exception type escapes
            // the catch, and the test fails that way too.
            ADD_FAILURE() << "accepted";
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.fault(), c.fault);
            // The message must be exactly describe's text for the fault, since DecodeError builds
            // what() from it.
            EXPECT_EQ(e.what(), describe(c.fault));
        }
    }
}

TEST(Ocp1Codec, WriterRefusesValuesWithoutAWireForm)
{
    Writer w;
    EXPECT_THROW(w.string("\xc3"), EncodeError);
    EXPECT_THROW(w.string("\xed\xa0\x80"), EncodeError);  // a surrogate
    EXPECT_THROW(w.string(std::string(65536, 'a')), EncodeError);
    EXPECT_THROW(w.blob(Bytes(65536)), EncodeError);
    EXPECT_THROW(w.classID(ClassID(65536, 1)), EncodeError);
    // Each refused call must throw before writing anything, so the buffer is still empty after all
    // five calls.
    EXPECT_EQ(w.size(), 0u) << "a refused value leaves nothing behind";

    // 65535 code points of two bytes each: the limit is on the count, not the bytes.
    std::string longest;
    for (int i = 0; i < 65535; ++i) longest += "\xc3\x84";
    w.string(longest);
    EXPECT_EQ(toHex(std::span(w.bytes()).first(4)), "ffffc384");
    // The prefix ffff plus 65535 two-byte code points makes 131072 bytes in all.
    EXPECT_EQ(w.size(), 2u + 2 * 65535);
}
