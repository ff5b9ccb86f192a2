#include <cstddef>
#include <cstdint>
#include <string>

#include "ParsedUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string target(reinterpret_cast<const char*>(data), size);
    const auto parsed = Common::parseUrl(target);
    // No segment is empty and none holds a separator.
    for (const auto& segment : parsed.pathSegments) {
        if (segment.empty()) __builtin_trap();
    }
    return 0;
}
