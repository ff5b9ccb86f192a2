#pragma once

#include <cstddef>
#include <string>

namespace Common {

// The XML reader recurses once per element level, so a hostile document nested thousands deep would
// exhaust the stack before it could be rejected. True when no element of `text` lies deeper than
// `limit` levels (comments, CDATA, processing instructions and declarations are skipped; an
// unterminated tag ends the scan and is left to the reader to report).
bool xmlNestingWithinLimit(const std::string& text, std::size_t limit);

}  // namespace Common
