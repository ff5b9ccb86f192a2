/*
 * Table-driven checks of parseUrl: the path splits on '/' with empty segments dropped and no
 * percent-decoding, and the query follows the last '?', is split on '&' and then at the last '='.
 * A repeated key keeps its last value, and a CR or LF anywhere leaves the whole input as a single
 * path segment.
 */
#include "ParsedUrl.h"

#include <gtest/gtest.h>

using Common::parseUrl;

TEST(ParsedUrl, SplitsPathAndQuery)
{
    struct Case {
        std::string destination;
        std::vector<std::string> segments;
        std::unordered_map<std::string, std::string> query;
    };
    // "k=v=w" yields key "k=v", so a key/value pair splits at its last '='.
    const std::vector<Case> cases = {
        {"", {}, {}},
        {"/", {}, {}},
        {"/api", {"api"}, {}},
        {"//api//devices/", {"api", "devices"}, {}},
        {"/tval/frames/3", {"tval", "frames", "3"}, {}},
        {"/a%20b/c", {"a%20b", "c"}, {}},  // no percent-decoding
        {"/x?a=1&&b=2&c", {"x"}, {{"a", "1"}, {"b", "2"}, {"c", ""}}},
        {"/x?k=v=w", {"x"}, {{"k=v", "w"}}},
        {"/x?a=1&a=2", {"x"}, {{"a", "2"}}},
        {"/x?", {"x"}, {}},
        {"/x?=v", {"x"}, {{"", "v"}}},
        {"/x?a?b=1", {"x?a"}, {{"b", "1"}}},  // split at the last "?"
        {"?a=1", {}, {{"a", "1"}}},
        {"/x\n?a=1", {"x\n?a=1"}, {}},          // a line break defeats the pattern: no query
        {"/x?a\r=1&b=2", {"x?a\r=1&b=2"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        const auto parsed = parseUrl(c.destination);
        EXPECT_EQ(parsed.pathSegments, c.segments);
        EXPECT_EQ(parsed.queryParameters, c.query);
    }
}

TEST(ParsedUrl, LongInputIsHandledWithoutRecursion)
{
    // A 1 MiB path segment and a 1 MiB query key.
    const std::string longTarget = "/" + std::string(1 << 20, 'a') + "?" + std::string(1 << 20, 'b') + "=1";
    const auto parsed = parseUrl(longTarget);
    ASSERT_EQ(parsed.pathSegments.size(), 1u);
    EXPECT_EQ(parsed.pathSegments[0].size(), 1u << 20);
    EXPECT_EQ(parsed.queryParameters.size(), 1u);
}
