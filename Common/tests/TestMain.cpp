#include "TestHome.h"

// Every test program of this folder logs into a temporary HOME of its own.
static const auto* const testHome = ::testing::AddGlobalTestEnvironment(new ProjectTest::TestHome("korvo-common"));
