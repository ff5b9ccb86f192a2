#include "NumberConversion.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(NumberConversion, Stoul32FollowsStrtoulWithin32Bits)
{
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
