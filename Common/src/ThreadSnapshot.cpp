/*
 * Captures the calling thread's registers from the context its signal handler received, in the
 * core-file layout of ThreadSnapshot. On x86-64 the general registers are copied from the ucontext
 * into user_regs_struct order, the packed segment selectors are split, the fs and gs bases are
 * asked of the kernel, and the floating-point area is copied when present; elsewhere only the
 * thread id is recorded and canCaptureThreads reports false.
 */
#include "ThreadSnapshot.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>

#if defined(__x86_64__)
#include <asm/prctl.h>
#endif

namespace Common::crash {

#if defined(__x86_64__)

bool canCaptureThreads()
{
    return true;
}

void captureThread(ThreadSnapshot& snapshot, const void* signalContext)
{
    const auto* context = static_cast<const ucontext_t*>(signalContext);
    const greg_t* g = context->uc_mcontext.gregs;
    user_regs_struct r{};
    r.r15 = g[REG_R15];
    r.r14 = g[REG_R14];
    r.r13 = g[REG_R13];
    r.r12 = g[REG_R12];
    r.rbp = g[REG_RBP];
    r.rbx = g[REG_RBX];
    r.r11 = g[REG_R11];
    r.r10 = g[REG_R10];
    r.r9 = g[REG_R9];
    r.r8 = g[REG_R8];
    r.rax = g[REG_RAX];
    r.rcx = g[REG_RCX];
    r.rdx = g[REG_RDX];
    r.rsi = g[REG_RSI];
    r.rdi = g[REG_RDI];
    r.orig_rax = ~0ULL;  // not inside a system call that could be restarted
    r.rip = g[REG_RIP];
    r.eflags = g[REG_EFL];
    r.rsp = g[REG_RSP];
    // cs, gs, fs and (since Linux 4.8) ss are packed into one word; user mode's selectors otherwise.
    const auto selectors = static_cast<unsigned long long>(g[REG_CSGSFS]);
    // Bits 0-15 hold cs, 16-31 gs, 32-47 fs and 48-63 ss.
    r.cs = selectors & 0xffff;
    r.gs = (selectors >> 16) & 0xffff;
    r.fs = (selectors >> 32) & 0xffff;
    r.ss = (selectors >> 48) & 0xffff;
    if (r.cs == 0) r.cs = 0x33;
    if (r.ss == 0) r.ss = 0x2b;
    // The thread pointer lets a debugger find thread-local storage and the thread's descriptor.
    unsigned long base = 0;
    // arch_prctl reports the calling thread's bases, which are the stopped thread's own because
    // the handler runs on it; a failed call leaves the field zero.
    if (::syscall(SYS_arch_prctl, ARCH_GET_FS, &base) == 0) r.fs_base = base;
    if (::syscall(SYS_arch_prctl, ARCH_GET_GS, &base) == 0) r.gs_base = base;

    snapshot.tid = static_cast<pid_t>(::syscall(SYS_gettid));
    // The byte copy relies on user_regs_struct and elf_gregset_t having the same size, checked at
    // compile time.
    static_assert(sizeof(snapshot.registers) == sizeof(r));
    std::memcpy(&snapshot.registers, &r, sizeof(r));
    snapshot.hasFpRegisters = context->uc_mcontext.fpregs != nullptr;
    if (snapshot.hasFpRegisters) {
        static_assert(sizeof(snapshot.fpRegisters) == sizeof(*context->uc_mcontext.fpregs));
        std::memcpy(&snapshot.fpRegisters, context->uc_mcontext.fpregs, sizeof(snapshot.fpRegisters));
    }
}

#else

bool canCaptureThreads()
{
    return false;
}

void captureThread(ThreadSnapshot& snapshot, const void*)
{
    snapshot.tid = static_cast<pid_t>(::syscall(SYS_gettid));
    snapshot.hasFpRegisters = false;
}

#endif

}  // namespace Common::crash
