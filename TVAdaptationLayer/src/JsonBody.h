#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace TVAL {

// Nothing the user interface sends nests deeper; writing or storing a deeper document would recurse
// once per level.
constexpr std::size_t maxJsonNesting = 64;

// Parses a request body. Text that is not JSON fails with the JSON library's parse error; a body
// nested deeper than maxJsonNesting levels fails with std::invalid_argument before it is parsed.
nlohmann::json parseJsonBody(const std::string& text);

// Compact, non-ASCII characters as UTF-8.
std::string dumpJson(const nlohmann::json& value);

}  // namespace TVAL
