#pragma once

#include <string>

#include "Identifier.h"

namespace Common {

class KorvoIDGenerator {
public:
    // Name-based (version 5) identifier in the fixed device namespace: stable across runs and projects.
    static Identifier generateDeviceId(const std::string& descriptor);
    // Version 4 from the system's cryptographic random source; throws if the source fails.
    static Identifier generateRandomId();
    // 36 characters, lower case, 8-4-4-4-12.
    static std::string toString(const Identifier& id);
    // 32 hex digits of either case, all four hyphens or none, optionally in braces;
    // anything else throws std::invalid_argument("Invalid UUID").
    static Identifier parseId(const std::string& text);
};

}  // namespace Common
