#pragma once

#include <string>

namespace Common {

// Asks the system for a free TCP port on the given dotted IPv4 address (anything else: 0.0.0.0).
// Returns the port as decimal text, or empty text when none could be obtained. The probe socket
// is closed again: the port is taken later by the HTTP service.
std::string findDynamicPort(const std::string& address);

}  // namespace Common
