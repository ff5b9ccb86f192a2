#include "LogTestSupport.h"

// Every test program of this folder logs into a temporary HOME of its own.
static const auto* const tempHome = ::testing::AddGlobalTestEnvironment(new LogTest::TempLogHome("korvo-devicelayer"));
