/*
 * Feeds text in /proc maps format through a pipe into ProcessMappings::read and checks which lines
 * become entries and how each entry's fields are filled. parse writes from a second thread in
 * small pieces, so lines straddle reads; closing the write end marks the end of input. Reading
 * runs alongside the writer, so a listing larger than the pipe's buffer does not block. The
 * capacity test shows that lines beyond ProcessMappings::capacity are dropped.
 */
#include "ProcessMappings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Common::crash::ProcessMappings;

namespace {

// Parses `listing` as the maps file would deliver it (through a pipe, in whatever pieces it comes).
std::unique_ptr<ProcessMappings> parse(const std::string& listing, std::size_t piece = 7)
{
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    // The writer closes its end when done; read() then sees end of input.
    std::thread writer([&] {
        // Small pieces by default, so lines arrive split across reads.
        for (std::size_t at = 0; at < listing.size(); at += piece) {
            (void)!::write(ends[1], listing.data() + at, std::min(piece, listing.size() - at));
        }
        ::close(ends[1]);
    });
    auto mappings = std::make_unique<ProcessMappings>();
    const bool read = mappings->read(ends[0]);
    writer.join();
    ::close(ends[0]);
    // The reader's end is closed and the writer joined before a failed read throws.
    if (!read) throw std::runtime_error("read failed");
    return mappings;
}

}  // namespace

TEST(ProcessMappings, KeepsReadableMappingsWithTheirKind)
{
    // From this listing, the ---p page, the /dev/dri/card0 mapping, [vvar] and [vsyscall] are
    // dropped. The last line has no line break, and names with spaces or " (deleted)" are kept
    // whole.
    const auto m = parse(
        "55d09aa00000-55d09ab00000 r--p 00000000 08:01 1234                       /usr/bin/Korvo Backend\n"
        "55d09ab00000-55d09ac00000 r-xp 00100000 08:01 1234                       /usr/bin/Korvo Backend\n"
        "55d09ac00000-55d09ac10000 ---p 00000000 00:00 0 \n"
        "55d09ac10000-55d09ac20000 rw-p 00000000 00:00 0                          [heap]\n"
        "7f0000000000-7f0000001000 rw-s 00000000 00:05 77                         /dev/zero (deleted)\n"
        "7f0000001000-7f0000002000 rw-s 00000000 00:05 78                         /dev/dri/card0\n"
        "7f0000002000-7f0000003000 rw-p 00000000 00:00 0 \n"
        "7f0000003000-7f0000004000 r--p 00002000 08:01 99                         /tmp/gone.so (deleted)\n"
        "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0                          [stack]\n"
        "7ffd00100000-7ffd00104000 r--p 00000000 00:00 0                          [vvar]\n"
        "7ffd00104000-7ffd00106000 r-xp 00000000 00:00 0                          [vdso]\n"
        "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]");  // no final line break

    struct Expected {
        std::uint64_t start, end, offset;
        bool writable, executable, fileBacked, anonymous;
        std::string name;
    };
    // [vdso] is neither file-backed nor anonymous; [heap], [stack] and nameless private pages
    // count as anonymous.
    const std::vector<Expected> expected = {
        {0x55d09aa00000, 0x55d09ab00000, 0, false, false, true, false, "/usr/bin/Korvo Backend"},
        {0x55d09ab00000, 0x55d09ac00000, 0x100000, false, true, true, false, "/usr/bin/Korvo Backend"},
        {0x55d09ac10000, 0x55d09ac20000, 0, true, false, false, true, "[heap]"},
        {0x7f0000000000, 0x7f0000001000, 0, true, false, true, false, "/dev/zero (deleted)"},
        {0x7f0000002000, 0x7f0000003000, 0, true, false, false, true, ""},
        {0x7f0000003000, 0x7f0000004000, 0x2000, false, false, true, false, "/tmp/gone.so (deleted)"},
        {0x7ffd00000000, 0x7ffd00021000, 0, true, false, false, true, "[stack]"},
        {0x7ffd00104000, 0x7ffd00106000, 0, false, true, false, false, "[vdso]"},
    };
    ASSERT_EQ(m->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const auto& got = (*m)[i];
        EXPECT_EQ(got.start, expected[i].start);
        EXPECT_EQ(got.end, expected[i].end);
        EXPECT_EQ(got.fileOffset, expected[i].offset);
        EXPECT_EQ(got.writable, expected[i].writable);
        EXPECT_EQ(got.executable, expected[i].executable);
        EXPECT_EQ(got.fileBacked, expected[i].fileBacked);
        EXPECT_EQ(got.anonymous, expected[i].anonymous);
        EXPECT_EQ(m->name(got), expected[i].name);
        // nameLength must match the name's byte count.
        EXPECT_EQ(got.nameLength, expected[i].name.size());
    }
}

TEST(ProcessMappings, StopsAtItsCapacity)
{
    std::string listing;
    char line[96];
    for (std::size_t i = 0; i < ProcessMappings::capacity + 3; ++i) {
        // Line i spans (i+1)<<12 to (i+2)<<12, e.g. i = 0 gives 1000-2000.
        std::snprintf(line, sizeof(line), "%zx-%zx rw-p 00000000 00:00 0\n", (i + 1) << 12, (i + 2) << 12);
        listing += line;
    }
    const auto m = parse(listing, 4096);
    ASSERT_EQ(m->size(), ProcessMappings::capacity);
    // The last kept entry is line capacity-1, starting at capacity<<12: the first capacity lines
    // are kept in order and the three extra are dropped.
    EXPECT_EQ((*m)[ProcessMappings::capacity - 1].start, ProcessMappings::capacity << 12);
}
