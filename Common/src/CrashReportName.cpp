/*
 * Learns the local time-zone offset ahead of time and builds a crash report's file name from local
 * seconds, so that a crash needs no call into the C library's time-zone code.
 * LocalTimeOffset::refresh samples the offset at both ends of a horizon and, when they differ,
 * binary-searches the first second of the new offset. formatCrashReportName then turns the
 * already-offset seconds into a civil date with calendar arithmetic and writes fixed-width digits.
 */
#include "CrashReportName.h"

#include <chrono>
#include <cstring>

namespace Common::crash {
namespace {

long offsetAt(std::time_t t)
{
    std::tm local{};
    // A failed conversion counts as offset 0, that is UTC.
    return ::localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
}

void putDigits(char*& out, long long value, int digits)
{
    // Fills from the last digit backwards, so value 7 with 3 digits writes "007".
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out += digits;
}

}  // namespace

void LocalTimeOffset::refresh(std::time_t now, std::time_t horizon)
{
    before = offsetAt(now);
    after = offsetAt(now + horizon);
    if (before == after) {
        changesAt = now + horizon + 1;
        return;
    }
    // One switch within the horizon: find its first second.
    std::time_t low = now;  // still `before`
    std::time_t high = now + horizon;  // already `after`
    // Invariant: low still has offset `before` and high already has `after`, so the loop ends with
    // high at the switch's first second.
    while (high - low > 1) {
        const std::time_t middle = low + (high - low) / 2;
        (offsetAt(middle) == before ? low : high) = middle;
    }
    changesAt = high;
}

void formatCrashReportName(char (&out)[crashReportNameSize], long long localSeconds)
{
    using namespace std::chrono;
    constexpr long long secondsPerDay = 86400;
    long long days = localSeconds / secondsPerDay;
    long long secondOfDay = localSeconds % secondsPerDay;
    // Division truncates toward zero, so -1 gives day 0 and second -1; this turns it into day -1
    // and second 86399, which is 23:59:59 the day before.
    if (secondOfDay < 0) {
        secondOfDay += secondsPerDay;
        --days;
    }
    const year_month_day date{sys_days{std::chrono::days{days}}};

    constexpr char prefix[] = "TovaCrashReport-";
    std::memcpy(out, prefix, sizeof(prefix) - 1);
    char* p = out + sizeof(prefix) - 1;
    putDigits(p, static_cast<int>(date.year()), 4);
    putDigits(p, static_cast<unsigned>(date.month()), 2);
    putDigits(p, static_cast<unsigned>(date.day()), 2);
    *p++ = 'T';
    putDigits(p, secondOfDay / 3600, 2);
    putDigits(p, secondOfDay / 60 % 60, 2);
    putDigits(p, secondOfDay % 60, 2);
    std::memcpy(p, ".dmp", 5);
}

}  // namespace Common::crash
