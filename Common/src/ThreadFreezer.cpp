/*
 * Stops the other threads of the process by sending each a real-time signal whose handler, during
 * a dump, records its registers into the global freeze state and then pauses forever. freezeOthers
 * lists the threads from /proc/self/task, signals each with tgkill, waits until as many handlers
 * have finished as signals were delivered or the deadline passes, and copies the published slots
 * out. install must run first, or the signal's default action ends the process.
 */
#include "ThreadFreezer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace Common::crash {
namespace {

constexpr std::size_t maxThreads = 2048;

// Shared between the freezing thread and the handlers of the threads it stops. A thread that answers
// late still writes only its own slot, which nobody reads any more.
struct FreezeState {
    std::atomic<bool> active{false};
    std::atomic<std::size_t> claimed{0};
    std::atomic<std::size_t> finished{0};
    // Set with release once a slot is fully written; the copy loop reads only flagged slots, so a
    // half-written snapshot is never copied.
    std::atomic<bool> ready[maxThreads] = {};
    ThreadSnapshot slots[maxThreads];
};
FreezeState freeze;

void onFreezeSignal(int, siginfo_t*, void* context)
{
    if (!freeze.active.load(std::memory_order_acquire)) return;  // a stray signal outside a dump
    // Each handler takes the next slot index; threads past maxThreads still count as finished, so
    // the wait does not stall on them.
    const std::size_t slot = freeze.claimed.fetch_add(1, std::memory_order_acq_rel);
    if (slot < maxThreads) {
        captureThread(freeze.slots[slot], context);
        freeze.ready[slot].store(true, std::memory_order_release);
    }
    freeze.finished.fetch_add(1, std::memory_order_release);
    // Stay here: the process ends once the core is written.
    while (true) ::pause();
}

long nowMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

pid_t parseTid(const char* name)
{
    pid_t tid = 0;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') return 0;
        tid = tid * 10 + (*name - '0');
    }
    return tid;
}

}  // namespace

int ThreadFreezer::signalNumber()
{
    return SIGRTMAX - 2;
}

void ThreadFreezer::install()
{
    struct sigaction action {};
    action.sa_sigaction = onFreezeSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber(), &action, nullptr);
}

std::size_t ThreadFreezer::freezeOthers(ThreadSnapshot* into, std::size_t capacity, pid_t skipA, pid_t skipB,
                                        int timeoutMilliseconds)
{
    // active is never cleared, so a second call returns 0 at once.
    if (freeze.active.exchange(true, std::memory_order_acq_rel)) return 0;  // serves one dump

    // The threads are the entries of /proc/self/task.
    const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) return 0;
    const pid_t pid = ::getpid();
    std::size_t signalled = 0;
    // getdents64 into a stack buffer avoids opendir, which allocates, so the listing works during
    // a crash.
    alignas(dirent64) char entries[4096];
    while (true) {
        const ssize_t n = ::getdents64(tasks, entries, sizeof(entries));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const pid_t tid = parseTid(entry->d_name);
            // The "." and ".." entries parse to 0 and are skipped along with the two excluded
            // threads.
            if (tid <= 0 || tid == skipA || tid == skipB) continue;
            if (::syscall(SYS_tgkill, pid, tid, signalNumber()) == 0) ++signalled;
        }
    }
    ::close(tasks);

    const long deadline = nowMilliseconds() + timeoutMilliseconds;
    // signalled counts only delivered signals; a thread that blocks the signal never answers, so
    // the deadline ends the wait.
    while (freeze.finished.load(std::memory_order_acquire) < signalled && nowMilliseconds() < deadline) {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    std::size_t recorded = 0;
    for (std::size_t slot = 0; slot < maxThreads && recorded < capacity; ++slot) {
        if (freeze.ready[slot].load(std::memory_order_acquire)) into[recorded++] = freeze.slots[slot];
    }
    return recorded;
}

}  // namespace Common::crash
