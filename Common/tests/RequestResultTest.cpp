/*
 * Checks RequestResult's defaults and toHttpStatus, which maps result codes 0 to 9 onto HTTP
 * statuses and answers 500 for any code outside that range, such as -1 or 1000.
 */
#include "RequestResult.h"

#include <gtest/gtest.h>

TEST(RequestResult, StartsUnreachedWithStatus2)
{
    Common::RequestResult result;
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.body.empty());
    EXPECT_TRUE(result.headers.empty());
}

TEST(RequestResult, StatusMapping)
{
    const std::vector<std::pair<Common::ResultStatus, int>> cases = {
        {0, 200}, {1, 412}, {2, 405}, {3, 405}, {4, 404}, {5, 404}, {6, 404},
        {7, 400}, {8, 500}, {9, 500}, {-1, 500}, {1000, 500}};
    for (const auto& [status, http] : cases) {
        SCOPED_TRACE(status);
        EXPECT_EQ(Common::toHttpStatus(status), http);
    }
}
