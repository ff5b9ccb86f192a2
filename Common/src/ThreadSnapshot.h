#pragma once

#include <sys/procfs.h>
#include <sys/types.h>

namespace Common::crash {

// One thread's registers at the moment a signal stopped it, in the layout a core file carries.
struct ThreadSnapshot {
    pid_t tid = 0;
    elf_gregset_t registers{};
    elf_fpregset_t fpRegisters{};
    bool hasFpRegisters = false;
};

// True where registers can be taken from a signal context (x86-64).
bool canCaptureThreads();

// Fills `snapshot` for the calling thread from the context its signal handler was given.
// Async-signal-safe: a few system calls, no allocation, no lock.
void captureThread(ThreadSnapshot& snapshot, const void* signalContext);

}  // namespace Common::crash
