#include "ParsedUrl.h"

#include <string_view>

namespace Common {
namespace {

// The split points are those of the greedy patterns "^(.*)\?(.*)$" and "^(.*)=(.*)$", where "."
// matches anything but a line break: text holding one never matches. Hand-written because a
// backtracking regex recurses per character and overflows the stack on long client input.
bool holdsLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

template <typename Fn>
void splitNonEmpty(std::string_view s, char separator, Fn&& onPiece)
{
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(separator, start);
        if (end == std::string_view::npos) end = s.size();
        if (end > start) onPiece(s.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

ParsedUrl parseUrl(const std::string& destination)
{
    ParsedUrl result;
    std::string_view path(destination);
    std::string_view query;
    if (const auto q = path.rfind('?'); q != std::string_view::npos && !holdsLineBreak(path)) {
        query = path.substr(q + 1);
        path = path.substr(0, q);
    }

    splitNonEmpty(path, '/', [&](std::string_view piece) { result.pathSegments.emplace_back(piece); });
    splitNonEmpty(query, '&', [&](std::string_view piece) {
        const auto eq = piece.rfind('=');
        if (eq != std::string_view::npos) {  // the query holds no line break: the outer split matched
            result.queryParameters.insert_or_assign(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
        } else {
            result.queryParameters.insert_or_assign(std::string(piece), std::string());
        }
    });
    return result;
}

}  // namespace Common
