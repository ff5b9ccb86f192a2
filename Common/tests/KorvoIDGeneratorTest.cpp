/*
 * Tests the id generator: name-based device ids against fixed vectors and for their version and
 * variant bits, random ids for version 4 and uniqueness, and the text form in both directions,
 * including which spellings parseId accepts and refuses.
 */
#include "KorvoIDGenerator.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using Common::KorvoIDGenerator;

namespace {
// Returns the message of a std::invalid_argument, or "no error" when parsing succeeds; any other
// exception type escapes and fails the test.
std::string parseError(const std::string& text)
{
    try {
        KorvoIDGenerator::parseId(text);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}
}  // namespace

// Vectors computed independently (Python hashlib): SHA-1 over the namespace bytes 01..01 00 01 02 03 04 05 06 and the
// descriptor, version 5, RFC 4122 variant.
TEST(KorvoIDGenerator, DeviceIdsFromFixedVectors)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "37e393b3-ed1c-5f66-b9e4-6d38b955f4a1"},
        {"KA-408#0001", "ac414efd-bf4c-5939-9b3e-f912580aada5"},
        {"KA-408#0002", "7043e3db-deba-5c7f-ae63-37548678d379"},
    };
    for (const auto& [descriptor, expected] : cases) {
        SCOPED_TRACE(descriptor);
        EXPECT_EQ(KorvoIDGenerator::toString(KorvoIDGenerator::generateDeviceId(descriptor)), expected);
    }
}

TEST(KorvoIDGenerator, DeviceIdsAreStableAndSensitiveToEveryCharacter)
{
    const auto a = KorvoIDGenerator::generateDeviceId("192.168.1.20:65000/KA-408");
    EXPECT_EQ(a, KorvoIDGenerator::generateDeviceId("192.168.1.20:65000/KA-408"));
    EXPECT_NE(a, KorvoIDGenerator::generateDeviceId("192.168.1.20:65000/KA-409"));
    // The high nibble of byte 6 is the UUID version and the top two bits of byte 8 the variant,
    // 0b10 for RFC 4122.
    EXPECT_EQ(a.data[6] >> 4, 5);
    EXPECT_EQ(a.data[8] >> 6, 0b10);
}

TEST(KorvoIDGenerator, RandomIdsAreVersion4AndDistinct)
{
    std::set<Common::Identifier> seen;
    for (int i = 0; i < 100; ++i) {
        const auto id = KorvoIDGenerator::generateRandomId();
        EXPECT_EQ(id.data[6] >> 4, 4);
        EXPECT_EQ(id.data[8] >> 6, 0b10);
        seen.insert(id);
    }
    // 100 entries in the set means no two random ids were equal.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(KorvoIDGenerator, TextFormRoundTrips)
{
    const auto id = KorvoIDGenerator::generateRandomId();
    const auto text = KorvoIDGenerator::toString(id);
    ASSERT_EQ(text.size(), 36u);
    // The text form is lowercase hex with hyphens, 36 characters: 32 digits and four hyphens.
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_EQ(KorvoIDGenerator::parseId(text), id);
}

TEST(KorvoIDGenerator, ParseAcceptsTheDocumentedForms)
{
    const std::string canonical = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";
    const auto expected = KorvoIDGenerator::parseId(canonical);
    // Upper case, missing hyphens and surrounding braces are all accepted, alone or together.
    for (const std::string form : {"0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3", "0a1b2c3d4e5f4a6b8c7d8e9fa0b1c2d3",
                                   "{0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3}", "{0A1B2C3D4E5F4A6B8C7D8E9FA0B1C2D3}"}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(KorvoIDGenerator::parseId(form), expected);
    }
    // Whatever the input spelling, toString gives the lowercase hyphenated form.
    EXPECT_EQ(KorvoIDGenerator::toString(expected), canonical);
}

TEST(KorvoIDGenerator, ParseRejectsEverythingElse)
{
    // Each refused form must throw std::invalid_argument with that exact message; one that parses
    // yields "no error" and fails the expectation.
    for (const std::string bad : {
             "", "{}", "0a1b2c3d-4e5f4a6b8c7d8e9fa0b1c2d3",    // only some hyphens
             "0a1b2c3d4e5f-4a6b-8c7d-8e9fa0b1c2d3",            // first hyphen missing
             "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d",             // short
             "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3x",           // trailing character
             "{0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3",           // missing closing brace
             "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3}",           // stray closing brace
             "0g1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3",            // not hexadecimal
             "0a1b2c3d_4e5f_4a6b_8c7d_8e9fa0b1c2d3",            // other separators
             "0a1b2c3d-4e5f-4a6b-8c7d8-e9fa0b1c2d3",            // hyphen misplaced
         }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseError(bad), "Invalid UUID");
    }
}
