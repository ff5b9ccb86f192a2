/*
 * Parses request bodies and writes JSON text. The nesting depth is checked first by a plain
 * character scan, so that a deeply nested body is refused before the recursive parser sees it.
 */
#include "JsonBody.h"

#include <stdexcept>

namespace TVAL {
namespace {

// The deepest nesting of arrays and objects in `text`, counted outside strings; stops counting
// once past `limit`.
std::size_t nesting(const std::string& text, std::size_t limit)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    // Scanning stops as soon as deepest passes limit; returning limit + 1 is enough for the caller
    // to reject.
    for (std::size_t i = 0; i < text.size() && deepest <= limit; ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

nlohmann::json parseJsonBody(const std::string& text)
{
    if (nesting(text, maxJsonNesting) > maxJsonNesting)
        throw std::invalid_argument("JSON nested deeper than " + std::to_string(maxJsonNesting) + " levels.");
    return nlohmann::json::parse(text);
}

std::string dumpJson(const nlohmann::json& value)
{
    // Invalid UTF-8 in strings is replaced with U+FFFD instead of throwing, so writing a document
    // never fails on its text.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace TVAL
