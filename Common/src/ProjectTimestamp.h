#pragma once

#include <cstdint>
#include <string>

namespace Common {

// The timestamp of a project package, in seconds since the epoch.

// "%Y-%m-%dT%H:%M:%S" in UTC followed by "+0000"; ProjectStoreRecallException (InternalError)
// for a time the calendar cannot show.
std::string formatProjectTimestamp(std::int64_t seconds);

// Reads the offset when one follows the time ("+hhmm", "-hh:mm", "Z"); without one the time is
// local. A text that does not fit leaves the fields it did not reach zero: a project is never
// refused for its date.
std::int64_t parseProjectTimestamp(const std::string& text);

}  // namespace Common
