/*
 * Checks that a crash report name, built from a crash time plus the offset a LocalTimeOffset
 * reports, shows the local wall-clock time, including just before and after both daylight saving
 * switches and before the epoch. The fixture installs a POSIX TZ rule and restores the earlier
 * value afterwards.
 */
#include "CrashReportName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using Common::crash::LocalTimeOffset;

namespace {

std::string nameAt(const LocalTimeOffset& zone, std::time_t t)
{
    char name[Common::crash::crashReportNameSize];
    Common::crash::formatCrashReportName(name, static_cast<long long>(t) + zone.at(t));
    return name;
}

// Central European rules written out, so the test needs no zone database.
class CentralEuropeanTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* tz = std::getenv("TZ")) previous = tz;
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
    void TearDown() override
    {
        // An earlier TZ that was unset or empty both lead to unsetenv.
        if (previous.empty()) {
            ::unsetenv("TZ");
        } else {
            ::setenv("TZ", previous.c_str(), 1);
        }
        ::tzset();
    }
    std::string previous;
};

}  // namespace

TEST_F(CentralEuropeanTime, NamesCarryTheLocalTimeAlsoAcrossADaylightSavingSwitch)
{
    // 2024-03-31 01:00:00 UTC: clocks go from 02:00 CET to 03:00 CEST; 2024-10-27 01:00:00 UTC back.
    const std::time_t springSwitch = 1711846800;
    const std::time_t autumnSwitch = 1729990800;
    struct Case {
        const char* what;
        std::time_t learnt;
        std::time_t crash;
        const char* name;
    };
    // Winter case: 1706707501 is 13:25:01 UTC on 31 January, shown as 14:25:01 CET; the epoch
    // case, -61, is 23:58:59 UTC, shown as 00:58:59 the next day.
    const std::vector<Case> cases = {
        {"winter", 1706707501 - 30, 1706707501, "TovaCrashReport-20240131T142501.dmp"},
        {"the last second before spring", springSwitch - 50, springSwitch - 1, "TovaCrashReport-20240331T015959.dmp"},
        {"the first second of summer time", springSwitch - 50, springSwitch, "TovaCrashReport-20240331T030000.dmp"},
        {"summer, learnt after the switch", springSwitch + 10, springSwitch + 20, "TovaCrashReport-20240331T030020.dmp"},
        {"the last second before autumn", autumnSwitch - 100, autumnSwitch - 1, "TovaCrashReport-20241027T025959.dmp"},
        {"the first second back in winter", autumnSwitch - 100, autumnSwitch, "TovaCrashReport-20241027T020000.dmp"},
        {"before the epoch", -90, -61, "TovaCrashReport-19700101T005859.dmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocalTimeOffset zone;
        // The offset is learnt at one time and applied to another, in some cases on the other side
        // of a switch.
        zone.refresh(c.learnt, 120);
        EXPECT_EQ(nameAt(zone, c.crash), c.name);
    }
}
