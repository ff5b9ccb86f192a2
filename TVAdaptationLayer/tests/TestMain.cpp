#include "LogTestSupport.h"

// The test program logs into a temporary HOME of its own.
static const auto* const testHome = ::testing::AddGlobalTestEnvironment(new LogTest::TempLogHome("korvo-tval"));
