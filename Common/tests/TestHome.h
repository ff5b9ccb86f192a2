#pragma once

// Log records of this folder's test programs go to a temporary HOME of their own.

#include "LogTestSupport.h"

namespace ProjectTest {

using TestHome = LogTest::TempLogHome;
using LogWatch = LogTest::LogCounter;
using LogTest::eventually;

}  // namespace ProjectTest
