#pragma once

#include <signal.h>

#include <cstddef>

#include "ThreadSnapshot.h"

namespace Common::crash {

struct CoreContents {
    const ThreadSnapshot* threads = nullptr;  // the crashed thread first: a debugger starts there
    std::size_t threadCount = 0;
    const siginfo_t* crashInfo = nullptr;  // what the crashed thread's signal said; required
    std::size_t pageSize = 4096;
};

// Writes an ELF core file of the calling process to `fd` (open for writing, empty): a note segment
// with the process, every given thread's registers, the crash's signal information, the auxiliary
// vector (so a debugger relocates a position-independent executable) and the mapped files; then one
// load segment per readable mapping. Pages of anonymous memory that were never touched stay holes.
// Async-signal-safe: system calls and static buffers only, so one caller at a time. False when the
// file could not be written completely.
bool writeCoreFile(int fd, const CoreContents& contents);

}  // namespace Common::crash
