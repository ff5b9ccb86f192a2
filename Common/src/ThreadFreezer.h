#pragma once

#include <sys/types.h>

#include <cstddef>

#include "ThreadSnapshot.h"

namespace Common::crash {

// Stops the other threads of the process while a core file is written, so that memory holds still
// and each thread's registers can be shown. A stopped thread waits in a signal handler until the
// process ends; nothing resumes it.
class ThreadFreezer {
public:
    // Installs the handler of the freezing signal; once per process, before any crash.
    static void install();

    // Stops every thread but `skipA` and `skipB` and records each into `into` (at most `capacity`),
    // waiting at most `timeoutMilliseconds` for them to answer. Returns how many were recorded; a thread
    // that blocks the signal or does not answer in time is left out. Async-signal-safe; one caller.
    static std::size_t freezeOthers(ThreadSnapshot* into, std::size_t capacity, pid_t skipA, pid_t skipB,
                                    int timeoutMilliseconds);

    // The signal used to stop threads: a real-time one the C library leaves to programs.
    static int signalNumber();
};

}  // namespace Common::crash
