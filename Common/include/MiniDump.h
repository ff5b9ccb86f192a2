#pragma once

#include <thread>

namespace Common {

// Writes a core file of the whole process into the log folder when a thread crashes (a fatal signal
// or an exception nobody catches), then lets the process end by that signal, without a prompt.
//
// One object per process with static storage duration: its constructor starts the dump worker before
// main runs, and main calls install() first thing. The crashed thread only records its registers and
// hands the crash to the worker through a pipe; the worker stops the other threads and writes the core
// file. Nothing after a crash allocates or takes a lock that a crashed or stopped thread might hold.
class MiniDump {
public:
    MiniDump();
    // Stops and joins the worker without writing anything.
    virtual ~MiniDump();
    MiniDump(const MiniDump&) = delete;
    MiniDump& operator=(const MiniDump&) = delete;

    // Installs the handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (on an alternate stack for the
    // calling thread) and the terminate handler, and fixes the dump folder from the log folder. Does
    // nothing where supported() is false.
    void install();

    // False in sanitizer builds (the sanitizers own the fatal signals) and on processors whose
    // registers we cannot record.
    static bool supported();

private:
    void work();

    std::thread worker;
};

}  // namespace Common
