#pragma once

#include <cstddef>
#include <cstdint>

namespace Common::crash {

// One mapping of the process's address space worth copying into a core file.
struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t fileOffset = 0;
    std::uint32_t nameOffset = 0;  // into the names; the empty name when nameLength is 0
    std::uint16_t nameLength = 0;
    bool writable = false;
    bool executable = false;
    bool fileBacked = false;  // its pages come from a file: untouched pages still hold the file's bytes
    bool anonymous = false;   // untouched pages read as zero, so a core file may leave them out
};

// The readable mappings of a "maps" listing (/proc/self/maps), parsed without allocating so that it
// can run while the process is crashing. Kernel pages that must not be read ([vvar], [vsyscall]) and
// device mappings are left out; mappings past the capacity are dropped.
class ProcessMappings {
public:
    // With the note segment, the most program headers an ELF header counts without extended numbering.
    static constexpr std::size_t capacity = 0xfffe - 1;

    // Reads the listing from `fd` to its end; false on a read error.
    bool read(int fd);

    std::size_t size() const { return count; }
    const Mapping& operator[](std::size_t index) const { return mappings[index]; }
    // NUL-terminated.
    const char* name(const Mapping& mapping) const { return names + mapping.nameOffset; }

private:
    void addLine(const char* line, std::size_t length);
    std::uint32_t storeName(const char* text, std::size_t length);

    Mapping mappings[capacity];
    std::size_t count = 0;
    char names[1 << 20] = {};
    std::size_t namesUsed = 0;
    char lineBuffer[1 << 16] = {};
};

}  // namespace Common::crash
