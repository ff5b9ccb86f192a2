#include "MiniDump.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <system_error>

#include "CoreFileWriter.h"
#include "CrashReportName.h"
#include "Logger.h"
#include "ThreadFreezer.h"
#include "ThreadSnapshot.h"

namespace Common {
namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int zoneRefreshSeconds = 60;
// Bounds on every wait after a crash: the process ends even if the worker hangs.
constexpr int dumpWaitMilliseconds = 120000;
constexpr int freezeWaitMilliseconds = 1000;
constexpr std::size_t maxThreads = 2048;

enum class WorkerState : int { NotStarted, Running, Ended };

// Everything the crash path touches lives here, in static storage: reachable from a signal handler
// without the object, and never allocated or freed.
struct CrashHandOff {
    int requestRead = -1;
    int requestWrite = -1;
    int replyRead = -1;
    int replyWrite = -1;
    std::atomic<WorkerState> worker{WorkerState::NotStarted};
    std::atomic<pid_t> workerTid{0};
    std::atomic<pid_t> crashingTid{0};
    std::size_t pageSize = 4096;
    char folder[PATH_MAX] = {};
    bool folderKnown = false;
    crash::LocalTimeOffset zone;
    siginfo_t crashInfo{};
    crash::ThreadSnapshot threads[maxThreads];  // the crashed thread first
};
CrashHandOff handOff;

pid_t currentTid()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool writeByte(int fd, char c)
{
    while (true) {
        const ssize_t n = ::write(fd, &c, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Waits for one byte; false on time-out or error.
bool readByte(int fd, char& c, int timeoutMilliseconds)
{
    pollfd wait{fd, POLLIN, 0};
    while (true) {
        const int ready = ::poll(&wait, 1, timeoutMilliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1;
    }
}

void sleepMilliseconds(long milliseconds)
{
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The default action, delivered as soon as the handler returns (the signal is blocked until then): the
// process ends by this signal, exactly as without a handler.
void endBySignal(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

// Names the file by the local time now, creates it (replacing one of that name), stops the other
// threads and writes the core. Runs on the worker, or on the crashed thread if there is no worker.
void writeDump(pid_t crashedTid)
{
    if (!handOff.folderKnown) return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char name[crash::crashReportNameSize];
    crash::formatCrashReportName(name, static_cast<long long>(now.tv_sec) + handOff.zone.at(now.tv_sec));
    char path[PATH_MAX + crash::crashReportNameSize + 1];
    const std::size_t folderLength = std::strlen(handOff.folder);
    std::memcpy(path, handOff.folder, folderLength);
    path[folderLength] = '/';
    std::memcpy(path + folderLength + 1, name, sizeof(name));

    // The folder is not created here: without a log folder there is no dump.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);  // a replaced file keeps its mode otherwise
    std::size_t count = 1 + crash::ThreadFreezer::freezeOthers(handOff.threads + 1, maxThreads - 2, crashedTid,
                                                               currentTid(), freezeWaitMilliseconds);
    // The dumping thread is one of the process's threads too: a debugger expects its registers.
    if (currentTid() != crashedTid) {
        ucontext_t here;
        if (::getcontext(&here) == 0) crash::captureThread(handOff.threads[count++], &here);
    }
    crash::CoreContents contents;
    contents.threads = handOff.threads;
    contents.threadCount = count;
    contents.crashInfo = &handOff.crashInfo;
    contents.pageSize = handOff.pageSize;
    crash::writeCoreFile(fd, contents);
    ::close(fd);
}

void onFatalSignal(int signal, siginfo_t* info, void* context)
{
    const pid_t self = currentTid();
    // A fault on the worker (or after it ended) must not wait for the worker.
    if (self == handOff.workerTid.load() || handOff.worker.load() == WorkerState::Ended) {
        endBySignal(signal);
        return;
    }
    pid_t first = 0;
    if (!handOff.crashingTid.compare_exchange_strong(first, self)) {
        if (first == self) {
            endBySignal(signal);  // crashed again while handing its own crash over
            return;
        }
        // Another thread's dump is being written and the process ends with it; this thread waits,
        // bounded in case that never happens.
        sleepMilliseconds(dumpWaitMilliseconds + freezeWaitMilliseconds);
        endBySignal(signal);
        return;
    }

    crash::captureThread(handOff.threads[0], context);
    handOff.crashInfo = *info;
    if (handOff.worker.load() == WorkerState::Running) {
        char done = 0;
        if (writeByte(handOff.requestWrite, 'C')) readByte(handOff.replyRead, done, dumpWaitMilliseconds);
    } else {
        writeDump(self);  // the worker could not be started
    }
    endBySignal(signal);
}

[[noreturn]] void onTerminate()
{
    // The exception is still the current one here; its text helps whoever reads standard error.
    constexpr char prefix[] = "Terminating on an unhandled exception";
    (void)!::write(STDERR_FILENO, prefix, sizeof(prefix) - 1);
    if (std::current_exception()) {
        try {
            throw;
        } catch (const std::exception& e) {
            (void)!::write(STDERR_FILENO, ": ", 2);
            (void)!::write(STDERR_FILENO, e.what(), std::strlen(e.what()));
        } catch (...) {
        }
    }
    (void)!::write(STDERR_FILENO, "\n", 1);
    std::abort();  // SIGABRT: the dump is written with this thread's registers
}

void makePipe(int& readEnd, int& writeEnd)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    readEnd = ends[0];
    writeEnd = ends[1];
}

void closePipe(int& readEnd, int& writeEnd)
{
    ::close(readEnd);
    ::close(writeEnd);
    readEnd = writeEnd = -1;
}

}  // namespace

bool MiniDump::supported()
{
#if defined(KORVO_SANITIZED)
    return false;
#else
    return crash::canCaptureThreads();
#endif
}

MiniDump::MiniDump()
{
    if (!supported()) return;
    handOff.pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    handOff.zone.refresh(std::time(nullptr), 2 * zoneRefreshSeconds);
    // Never throw from static initialisation: without a worker the crashed thread writes the dump.
    try {
        makePipe(handOff.requestRead, handOff.requestWrite);
        makePipe(handOff.replyRead, handOff.replyWrite);
        // The worker takes no signal: a process-directed one goes to a thread that can hand it over,
        // and a fault on the worker itself ends the process at once.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            worker = std::thread(&MiniDump::work, this);
            handOff.worker.store(WorkerState::Running);
        } catch (const std::system_error&) {
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    } catch (const std::system_error&) {
    }
}

MiniDump::~MiniDump()
{
    if (worker.joinable()) {
        writeByte(handOff.requestWrite, 'S');
        worker.join();
    }
    handOff.worker.store(WorkerState::Ended);
    if (handOff.requestRead >= 0) closePipe(handOff.requestRead, handOff.requestWrite);
    if (handOff.replyRead >= 0) closePipe(handOff.replyRead, handOff.replyWrite);
}

void MiniDump::work()
{
    handOff.workerTid.store(currentTid());
    while (true) {
        char request = 0;
        pollfd wait{handOff.requestRead, POLLIN, 0};
        const int ready = ::poll(&wait, 1, zoneRefreshSeconds * 1000);
        if (ready == 0) {
            handOff.zone.refresh(std::time(nullptr), 2 * zoneRefreshSeconds);
            continue;
        }
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || ::read(handOff.requestRead, &request, 1) != 1 || request != 'C') break;
        writeDump(handOff.crashingTid.load());
        writeByte(handOff.replyWrite, 'D');
        break;  // one crash per process
    }
}

void MiniDump::install()
{
    if (!supported()) return;
    const std::string folder = logDirectory().string();
    handOff.folderKnown = folder.size() < sizeof(handOff.folder);
    if (handOff.folderKnown) std::memcpy(handOff.folder, folder.c_str(), folder.size() + 1);

    // A stack overflow leaves no stack for the handler: it runs on a stack of its own.
    const auto stackSize = static_cast<std::size_t>(std::max<long>(::sysconf(_SC_SIGSTKSZ), 0)) + (64u << 10);
    void* stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
        stack_t alternate{};
        alternate.ss_sp = stack;
        alternate.ss_size = stackSize;
        ::sigaltstack(&alternate, nullptr);
    }

    crash::ThreadFreezer::install();
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : fatalSignals) ::sigaction(signal, &action, nullptr);
    std::set_terminate(onTerminate);
}

}  // namespace Common
