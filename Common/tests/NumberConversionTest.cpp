/*
 * Checks Common's narrow text-to-number conversions against strtoul-, strtol- and strtof-style
 * parsing: leading whitespace and a sign are accepted, and parsing stops at the first character
 * that is not part of the number. Failures throw invalid_argument when no digits are found and
 * out_of_range when the value does not fit, each with the fixed message checked here. errorText
 * captures these messages. The double-narrowing helpers must throw "Number out of range." for NaN,
 * the infinities and any value the cast could not hold.
 */
#include "NumberConversion.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <stdexcept>

TEST(NumberConversion, Stoul32FollowsStrtoulWithin32Bits)
{
    // Negative inputs wrap as strtoul does: "-1" gives 2^32 - 1 and "-4294967295" gives 2^32 -
    // 4294967295 = 1.
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"0", 0}, {"4096", 4096}, {"12abc", 12}, {"  7", 7}, {"\t+8", 8}, {"-1", 4294967295u},
        {"4294967295", 4294967295u}, {"007", 7}, {"-4294967295", 1u}};
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Common::stoul32(text), value);
    }
}

TEST(NumberConversion, Stoul32ErrorsCarryTheirFixedTexts)
{
    // Base 10 only: "0x10" parses the 0 and stops at the x instead of failing.
    for (const std::string text : {"", "abc", " ", "+", "-x", "0x10"}) {
        SCOPED_TRACE(text);
        if (text == "0x10") {
            EXPECT_EQ(Common::stoul32(text), 0u);  // stops at the x
            continue;
        }
        try {
            Common::stoul32(text);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid stoul argument");
        }
    }
    // 4294967296 is 2^32, one past the largest 32-bit value; the negative form is out of range
    // too.
    for (const std::string text : {"4294967296", "99999999999999999999999", "-4294967296"}) {
        SCOPED_TRACE(text);
        try {
            Common::stoul32(text);
            ADD_FAILURE() << "no error";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "stoul argument out of range");
        }
    }
}

namespace {

// The message of the exception of type E that `convert` throws for `input`, or "" when it throws none.
template <typename E, typename F, typename Input>
std::string errorText(F convert, const Input& input)
{
    // Only E is caught; any other exception propagates to the test. An empty result also comes
    // from an E whose message is empty.
    try {
        convert(input);
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(NumberConversion, SignedConversionsKeepTheirRangeAndTexts)
{
    // Leading space and the trailing x are ignored; the minimum itself is accepted.
    EXPECT_EQ(Common::stol32(" -2147483648x"), INT32_MIN);
    EXPECT_EQ(Common::stol32("+2147483647"), INT32_MAX);
    EXPECT_EQ(Common::stol32("012"), 12);
    EXPECT_EQ(Common::stoll64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(Common::stoll64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(Common::stoll64("1700000000 "), 1700000000);

    const auto stol = [](const std::string& t) { return Common::stol32(t); };
    const auto stoll = [](const std::string& t) { return Common::stoll64(t); };
    // 2147483648 is INT32_MAX + 1 and -2147483649 is INT32_MIN - 1.
    for (const std::string text : {"2147483648", "-2147483649", "99999999999999999999"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorText<std::out_of_range>(stol, text), "stol argument out of range");
    }
    for (const std::string text : {"9223372036854775808", "-9223372036854775809"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorText<std::out_of_range>(stoll, text), "stoll argument out of range");
    }
    for (const std::string text : {"", "-", "x1", " "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorText<std::invalid_argument>(stol, text), "invalid stol argument");
        EXPECT_EQ(errorText<std::invalid_argument>(stoll, text), "invalid stoll argument");
    }
}

TEST(NumberConversion, Stof32FollowsStrtofWithItsTexts)
{
    EXPECT_FLOAT_EQ(Common::stof32("8.4"), 8.4f);
    EXPECT_FLOAT_EQ(Common::stof32(" -0.5dB"), -0.5f);
    EXPECT_FLOAT_EQ(Common::stof32("1e3"), 1000.0f);
    EXPECT_TRUE(std::isinf(Common::stof32("inf")));
    EXPECT_TRUE(std::isnan(Common::stof32("nan")));

    const auto stof = [](const std::string& t) { return Common::stof32(t); };
    for (const std::string text : {"", "abc", ".", "-"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorText<std::invalid_argument>(stof, text), "invalid stof argument");
    }
    // 1e39 is beyond FLT_MAX (about 3.4e38); 1e-50 is below the smallest float denormal (about
    // 1.4e-45), so underflow is also reported as out of range.
    for (const std::string text : {"1e39", "-1e39", "1e-50"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorText<std::out_of_range>(stof, text), "stof argument out of range");
    }
}

TEST(NumberConversion, JsonNumbersNarrowOnlyWhereACastIsDefined)
{
    // Truncation is toward zero in both directions.
    EXPECT_EQ(Common::truncateToInt64(2.9), 2);
    EXPECT_EQ(Common::truncateToInt64(-2.9), -2);
    EXPECT_EQ(Common::truncateToInt64(-0x1p63), INT64_MIN);
    // Doubles just below 2^63 are 1024 apart, so 2^63 - 1024 is the largest one that fits in
    // int64.
    EXPECT_EQ(Common::truncateToInt64(0x1p63 - 1024), INT64_MAX - 1023);  // the largest double below 2^63
    EXPECT_EQ(Common::narrowToFloat(0.1), 0.1f);
    EXPECT_EQ(Common::narrowToFloat(-3.4028234663852886e38), -FLT_MAX);

    const auto truncate = [](double v) { return Common::truncateToInt64(v); };
    const auto narrow = [](double v) { return Common::narrowToFloat(v); };
    const double nan = std::nan(""), inf = HUGE_VAL;
    // -0x1p63 - 2048 is the next double below -2^63, because spacing doubles to 2048 there; 2^63
    // itself is one past INT64_MAX.
    for (const double value : {nan, inf, -inf, 0x1p63, -0x1p63 - 2048, 1e300}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(errorText<std::out_of_range>(truncate, value), "Number out of range.");
    }
    for (const double value : {nan, inf, -inf, 3.5e38, -1e300}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(errorText<std::out_of_range>(narrow, value), "Number out of range.");
    }
}
