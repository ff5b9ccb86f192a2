/*
 * Formats epoch seconds as a UTC timestamp and parses such text back, honouring an explicit offset
 * when one follows the time and otherwise reading the time as local.
 */
#include "ProjectTimestamp.h"

#include <ctime>

#include "ProjectStoreRecallException.h"

namespace Common {
namespace {

constexpr const char* timestampFormat = "%Y-%m-%dT%H:%M:%S";

// "+hhmm", "-hhmm", "+hh:mm", "-hh:mm" or "Z"; the offset in seconds east of UTC.
bool parseOffset(const char* text, long& offset)
{
    if (std::string(text) == "Z") {
        offset = 0;
        return true;
    }
    const char sign = text[0];
    if (sign != '+' && sign != '-') return false;
    std::string digits;
    for (const char* p = text + 1; *p != '\0'; ++p) {
        // A colon is skipped only right after two hour digits, so "+05:30" and "+0530" both
        // collect 0530 while "+0:530" is refused.
        if (*p == ':' && digits.size() == 2) continue;
        if (*p < '0' || *p > '9') return false;
        digits += *p;
    }
    if (digits.size() != 4) return false;
    const long hours = std::stol(digits.substr(0, 2));
    const long minutes = std::stol(digits.substr(2, 2));
    if (hours > 23 || minutes > 59) return false;
    // For "-05:30" this gives -(5 * 3600 + 30 * 60) = -19800.
    offset = (hours * 3600 + minutes * 60) * (sign == '-' ? -1 : 1);
    return true;
}

}  // namespace

std::string formatProjectTimestamp(std::int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (gmtime_r(&time, &fields) == nullptr) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::InternalError, "Timestamp out of range.");
    }
    char text[64];
    const std::size_t length = std::strftime(text, sizeof(text), timestampFormat, &fields);
    return std::string(text, length) + "+0000";
}

std::int64_t parseProjectTimestamp(const std::string& text)
{
    std::tm fields{};
    const char* rest = strptime(text.c_str(), timestampFormat, &fields);
    long offset = 0;
    if (rest != nullptr && *rest != '\0' && parseOffset(rest, offset)) {
        // timegm reads the fields as UTC; subtracting the offset gives real UTC, so 12:00:00+0100
        // becomes 11:00:00 UTC.
        return static_cast<std::int64_t>(timegm(&fields)) - offset;
    }
    // The zone rules of that date, daylight saving included.
    fields.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&fields));
}

}  // namespace Common
