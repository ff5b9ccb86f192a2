#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "TovaOcaPropertyException.h"

namespace TVALTest {

// The message of the binding failure that `call` raises, checked to name `key` and to leave the
// standard description empty; "" when `call` succeeds.
inline std::string bindingFailureOf(const std::function<void()>& call, const std::string& key)
{
    try {
        call();
    } catch (const TVAL::TovaOcaPropertyException& e) {
        EXPECT_EQ(e.key, key);
        EXPECT_STREQ(e.what(), "");
        return e.message;
    }
    return "";
}

}  // namespace TVALTest
