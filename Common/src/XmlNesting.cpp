/*
 * Measures how deeply the elements of XML text nest with a light scan rather than a full parse,
 * and reports whether the depth stays within limit.
 */
#include "XmlNesting.h"

namespace Common {

bool xmlNestingWithinLimit(const std::string& text, std::size_t limit)
{
    std::size_t depth = 0;
    std::size_t i = 0;
    // An unterminated comment, CDATA section or instruction moves i to the end, which ends the
    // scan with true.
    const auto skipPast = [&](const char* terminator) {
        const auto end = text.find(terminator, i);
        i = end == std::string::npos ? text.size() : end + std::char_traits<char>::length(terminator);
    };
    while ((i = text.find('<', i)) != std::string::npos) {
        if (text.compare(i, 4, "<!--") == 0) {
            skipPast("-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            skipPast("]]>");
        } else if (text.compare(i, 2, "<?") == 0) {
            skipPast("?>");
        } else if (text.compare(i, 2, "<!") == 0) {
            skipPast(">");
        } else if (text.compare(i, 2, "</") == 0) {
            // A surplus end tag is ignored rather than making depth wrap below zero.
            if (depth > 0) --depth;
            skipPast(">");
        } else {
            // A start tag: find its end outside quoted attribute values.
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= text.size()) return true;  // unterminated: the reader reports it
            // Self-closing tags such as <br/> add no depth; with limit 2, "<a><b><c>" fails at <c>
            // while "<a><b><c/>" passes.
            if (text[j - 1] != '/' && ++depth > limit) return false;
            i = j + 1;
        }
    }
    return true;
}

}  // namespace Common
