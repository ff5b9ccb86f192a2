#pragma once

#include <cstddef>
#include <ctime>

namespace Common::crash {

// The local time of a crash without the C library's time-zone lock, which the crashed thread may
// hold: the zone's offset is learnt ahead of time together with the moment within the coming
// interval at which it changes (a daylight-saving switch), so the local time of any moment in that
// interval is plain arithmetic.
class LocalTimeOffset {
public:
    // Learns the offsets for [now, now + horizon]. Takes the time-zone lock; never call after a crash.
    void refresh(std::time_t now, std::time_t horizon);
    // Seconds east of UTC at `t`; past the horizon, the offset at its end.
    long at(std::time_t t) const { return t < changesAt ? before : after; }

private:
    std::time_t changesAt = 0;
    long before = 0;
    long after = 0;
};

constexpr std::size_t crashReportNameSize = 36;  // "TovaCrashReport-YYYYMMDDTHHMMSS.dmp" and its NUL

// Writes "TovaCrashReport-" + the date and time of `localSeconds` (seconds since the epoch in local
// time) as YYYYMMDD "T" HHMMSS + ".dmp" into `out`. Async-signal-safe.
void formatCrashReportName(char (&out)[crashReportNameSize], long long localSeconds);

}  // namespace Common::crash
