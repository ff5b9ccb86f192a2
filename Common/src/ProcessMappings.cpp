/*
 * Parses a Linux maps listing into the fixed arrays of ProcessMappings without heap allocation.
 * read pulls the descriptor's bytes through lineBuffer, cuts them at newlines and hands each line
 * to addLine, which parses addresses, permissions and offset, drops mappings that must not be
 * copied and records the rest; storeName copies each name into the shared names pool and returns
 * its offset. read resets count and the pool first, so each call replaces the previous listing.
 */
#include "ProcessMappings.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Common::crash {
namespace {

// Accepts only lowercase hex, as the listing prints it, and leaves p at the first non-digit; false
// when no digit was read.
bool parseHex(const char*& p, const char* end, std::uint64_t& value)
{
    value = 0;
    const char* begin = p;
    for (; p < end; ++p) {
        const char c = *p;
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            break;
        }
        value = (value << 4) | digit;
    }
    return p > begin;
}

bool expect(const char*& p, const char* end, char c)
{
    if (p >= end || *p != c) return false;
    ++p;
    return true;
}

void skipField(const char*& p, const char* end)
{
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
}

bool startsWith(const char* text, std::size_t length, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

bool equals(const char* text, std::size_t length, const char* other)
{
    return length == std::strlen(other) && std::memcmp(text, other, length) == 0;
}

}  // namespace

bool ProcessMappings::read(int fd)
{
    count = 0;
    namesUsed = 1;  // offset 0 is the empty name
    names[0] = '\0';
    std::size_t have = 0;
    while (true) {
        const ssize_t n = ::read(fd, lineBuffer + have, sizeof(lineBuffer) - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // A final line without a trailing newline is still parsed.
            if (have > 0) addLine(lineBuffer, have);
            return true;
        }
        have += static_cast<std::size_t>(n);
        std::size_t begin = 0;
        while (const void* newline = std::memchr(lineBuffer + begin, '\n', have - begin)) {
            const auto at = static_cast<std::size_t>(static_cast<const char*>(newline) - lineBuffer);
            addLine(lineBuffer + begin, at - begin);
            begin = at + 1;
        }
        // A buffer holding one unterminated line would never make room; parsing it as it stands
        // and emptying the buffer keeps the loop moving.
        if (begin == 0 && have == sizeof(lineBuffer)) {
            addLine(lineBuffer, have);  // longer than any path: keep what fits
            begin = have;
        }
        // Moves the unfinished line to the front so the next read appends to it.
        std::memmove(lineBuffer, lineBuffer + begin, have - begin);
        have -= begin;
    }
}

void ProcessMappings::addLine(const char* line, std::size_t length)
{
    // "start-end perms offset major:minor inode    name"
    const char* p = line;
    const char* end = line + length;
    Mapping m;
    if (!parseHex(p, end, m.start) || !expect(p, end, '-') || !parseHex(p, end, m.end) || !expect(p, end, ' ')) return;
    // The permissions field is four characters, such as "r-xp", followed by a space.
    if (end - p < 5 || p[4] != ' ') return;
    const bool readable = p[0] == 'r';
    m.writable = p[1] == 'w';
    m.executable = p[2] == 'x';
    p += 5;
    if (!parseHex(p, end, m.fileOffset) || !expect(p, end, ' ')) return;
    skipField(p, end);  // device
    // The name takes the rest of the line, so spaces inside it are kept.
    skipField(p, end);  // inode, then the padding before the name
    const char* name = p;
    const auto nameLength = static_cast<std::size_t>(end - p);

    if (!readable || m.end <= m.start || count == capacity) return;
    if (startsWith(name, nameLength, "[vvar") || equals(name, nameLength, "[vsyscall]")) return;
    // Reading device memory can have side effects; /dev/zero is plain shared memory.
    if (startsWith(name, nameLength, "/dev/") && !startsWith(name, nameLength, "/dev/zero")) return;

    // Names starting with '/' are file paths; bracketed kernel names such as "[heap]" are not
    // file-backed.
    m.fileBacked = nameLength > 0 && name[0] == '/';
    m.anonymous = nameLength == 0 || equals(name, nameLength, "[heap]") || startsWith(name, nameLength, "[stack") ||
                  startsWith(name, nameLength, "[anon:");
    m.nameOffset = storeName(name, nameLength);
    // A name that could not be stored keeps offset 0, the empty name, so its length is reported as
    // 0 too.
    m.nameLength = m.nameOffset == 0 ? 0 : static_cast<std::uint16_t>(nameLength);
    mappings[count++] = m;
}

std::uint32_t ProcessMappings::storeName(const char* text, std::size_t length)
{
    // Offset 0 doubles as the failure result: an empty name, one too long for the 16-bit
    // nameLength, or a full pool all give the empty name.
    if (length == 0 || length > 0xffff) return 0;
    // Consecutive mappings of one file share its name.
    if (count > 0) {
        const Mapping& previous = mappings[count - 1];
        // Only the immediately preceding mapping is compared, so a name seen earlier but not
        // adjacent is stored again.
        if (previous.nameLength == length && std::memcmp(names + previous.nameOffset, text, length) == 0) {
            return previous.nameOffset;
        }
    }
    // The + 1 reserves room for the terminating NUL that name() relies on.
    if (namesUsed + length + 1 > sizeof(names)) return 0;
    const auto offset = static_cast<std::uint32_t>(namesUsed);
    std::memcpy(names + namesUsed, text, length);
    names[namesUsed + length] = '\0';
    namesUsed += length + 1;
    return offset;
}

}  // namespace Common::crash
