/*
 * Writes an ELF64 core file of the running x86-64 process, using only static storage and plain
 * system calls, because nothing may be allocated after a crash. writeCoreFile reads the mappings
 * and auxiliary vector from /proc and plans every file offset up front. It then writes the ELF
 * header, one PT_NOTE header and one PT_LOAD header per mapping, followed by the notes (process
 * info, per-thread status, signal info, floating-point registers, auxv and mapped files), all
 * through the buffered CoreOutput. Mapping contents are then written by positional writes straight
 * from memory, anonymous mappings only where pagemap shows touched pages, and the file is
 * truncated to its planned size. On other architectures it returns false.
 */
#include "CoreFileWriter.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/procfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "ProcessMappings.h"

namespace Common::crash {
namespace {

constexpr char noteOwner[] = "CORE";  // with its NUL: the name every Linux core note carries
// sizeof(Elf64_Nhdr) is 12 and "CORE" with its NUL is 5 bytes padded to 8, so every note header
// takes 20 bytes.
constexpr std::size_t noteHeaderSize = sizeof(Elf64_Nhdr) + 8;  // header and the owner padded to 8

// Rounds up to a multiple of `to`: align(13, 4) is 16, and align(16, 4) is 16.
constexpr std::size_t align(std::size_t value, std::size_t to)
{
    return (value + to - 1) / to * to;
}

constexpr std::size_t noteSize(std::size_t descriptionSize)
{
    // For example, a 13-byte description takes 20 + 16 = 36 bytes.
    return noteHeaderSize + align(descriptionSize, 4);
}

// Positional writes through a buffer; the file's offsets are planned ahead, so holes cost nothing.
class CoreOutput {
public:
    // Must be called before put; it resets the buffer, the file position and the error state.
    void start(int file, off_t at)
    {
        fd = file;
        position = at;
        used = 0;
        ok = true;
    }
    void put(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0 && ok) {
            // A full buffer is written out before more is copied in. After a failed write, put
            // stops silently and only good() reports the failure.
            if (used == sizeof(buffer)) flush();
            const std::size_t n = std::min(size, sizeof(buffer) - used);
            std::memcpy(buffer + used, bytes, n);
            used += n;
            bytes += n;
            size -= n;
        }
    }
    void zeros(std::size_t size)
    {
        // Padding goes through put in pieces of at most 8 bytes, so any amount needs only this
        // small array.
        static constexpr char none[8] = {};
        while (size > 0 && ok) {
            const std::size_t n = std::min(size, sizeof(none));
            put(none, n);
            size -= n;
        }
    }
    void flush()
    {
        std::size_t done = 0;
        while (done < used && ok) {
            // Writes at the tracked position rather than at the descriptor's offset. Short writes
            // continue, EINTR is retried, and a zero-byte or failed write ends output for good.
            const ssize_t n = ::pwrite(fd, buffer + done, used - done, position);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
            position += n;
        }
        // Bytes not yet written when a failure happens are dropped.
        used = 0;
    }
    bool good() const { return ok; }

private:
    int fd = -1;
    off_t position = 0;
    // 64 KiB; it lives in the static scratch, not on the stack.
    char buffer[1 << 16] = {};
    std::size_t used = 0;
    bool ok = true;
};

// Everything the writer needs, kept in static storage: nothing may be allocated after a crash.
struct CoreScratch {
    ProcessMappings mappings;
    CoreOutput out;
    // An auxiliary vector longer than this is cut off.
    char auxv[8192];
    std::size_t auxvSize;
    // One batch of pagemap entries, one per page.
    std::uint64_t pagemap[4096];
};
// writeCoreFile uses this one instance, so two writes must not run at once.
CoreScratch scratch;

// Reads a small /proc file whole; returns the bytes read.
std::size_t readProcFile(const char* path, char* into, std::size_t capacity)
{
    // A file that cannot be opened reads as 0 bytes, which gives an empty note or leaves the
    // zeroed field as it is.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t have = 0;
    // Reads until `capacity` or end of file; anything beyond `capacity` is cut off.
    while (have < capacity) {
        const ssize_t n = ::read(fd, into + have, capacity - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return have;
}

// A note's header and owner; its description of `size` bytes follows, padded to 4.
void putNoteHeader(CoreOutput& out, std::uint32_t type, std::size_t size)
{
    Elf64_Nhdr header{};
    // The owner size counts the NUL, giving 5.
    header.n_namesz = sizeof(noteOwner);
    header.n_descsz = static_cast<Elf64_Word>(size);
    header.n_type = type;
    out.put(&header, sizeof(header));
    out.put(noteOwner, sizeof(noteOwner));
    // Three zero bytes pad the owner to 8, which matches noteHeaderSize.
    out.zeros(8 - sizeof(noteOwner));
}

void putNote(CoreOutput& out, std::uint32_t type, const void* description, std::size_t size)
{
    putNoteHeader(out, type, size);
    out.put(description, size);
    // The padding to 4 matches noteSize, so the planned and written note sizes agree.
    out.zeros(align(size, 4) - size);
}

elf_prpsinfo processInfo()
{
    elf_prpsinfo info{};
    info.pr_sname = 'R';
    info.pr_uid = ::getuid();
    info.pr_gid = ::getgid();
    info.pr_pid = ::getpid();
    info.pr_ppid = ::getppid();
    info.pr_pgrp = ::getpgrp();
    info.pr_sid = ::getsid(0);
    // Reads one byte less than the field holds, so the value-initialised last byte stays a
    // terminator.
    const std::size_t nameLength = readProcFile("/proc/self/comm", info.pr_fname, sizeof(info.pr_fname) - 1);
    // comm ends with a newline, which is dropped here.
    if (nameLength > 0 && info.pr_fname[nameLength - 1] == '\n') info.pr_fname[nameLength - 1] = '\0';
    // The command line with its arguments separated by blanks, as far as it fits.
    const std::size_t argsLength = readProcFile("/proc/self/cmdline", info.pr_psargs, sizeof(info.pr_psargs) - 1);
    for (std::size_t i = 0; i < argsLength; ++i) {
        if (info.pr_psargs[i] == '\0') info.pr_psargs[i] = ' ';
    }
    // The NUL separators of cmdline become blanks, and the trailing one is dropped: "prog\0-v\0"
    // becomes "prog -v".
    if (argsLength > 0 && info.pr_psargs[argsLength - 1] == ' ') info.pr_psargs[argsLength - 1] = '\0';
    return info;
}

// Every thread carries the crash's signal, as in the kernel's own cores: debuggers read it from any.
elf_prstatus threadStatus(const ThreadSnapshot& thread, const siginfo_t& signalInfo)
{
    elf_prstatus status{};
    status.pr_info.si_signo = signalInfo.si_signo;
    status.pr_info.si_code = signalInfo.si_code;
    status.pr_info.si_errno = signalInfo.si_errno;
    status.pr_cursig = static_cast<short>(signalInfo.si_signo);
    status.pr_pid = thread.tid;
    status.pr_ppid = ::getppid();
    status.pr_pgrp = ::getpgrp();
    status.pr_sid = ::getsid(0);
    // The snapshot's registers are copied raw, so they must have pr_reg's layout.
    std::memcpy(&status.pr_reg, &thread.registers, sizeof(status.pr_reg));
    status.pr_fpvalid = thread.hasFpRegisters ? 1 : 0;
    return status;
}

// NT_FILE: which file and file offset every file-backed mapping shows.
std::size_t mappedFilesSize(const ProcessMappings& mappings, std::size_t& files)
{
    files = 0;
    // NT_FILE holds a count and the page size, then a start, end and page offset per file, then
    // the NUL-terminated names. For example, two files with names of 10 and 20 characters take 16
    // + 2 * 24 + 11 + 21 = 96 bytes.
    std::size_t size = 2 * sizeof(std::uint64_t);
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        const Mapping& m = mappings[i];
        // This skip test must match putMappedFiles exactly, or the planned size and the written
        // bytes differ.
        if (!m.fileBacked || m.nameLength == 0) continue;
        ++files;
        size += 3 * sizeof(std::uint64_t) + m.nameLength + 1u;
    }
    return size;
}

void putMappedFiles(CoreOutput& out, const ProcessMappings& mappings, std::size_t files, std::size_t size,
                    std::size_t pageSize)
{
    putNoteHeader(out, NT_FILE, size);
    const std::uint64_t counts[2] = {files, pageSize};
    out.put(counts, sizeof(counts));
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        const Mapping& m = mappings[i];
        if (!m.fileBacked || m.nameLength == 0) continue;
        // The file offset is given in pages.
        const std::uint64_t range[3] = {m.start, m.end, m.fileOffset / pageSize};
        out.put(range, sizeof(range));
    }
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        const Mapping& m = mappings[i];
        if (!m.fileBacked || m.nameLength == 0) continue;
        out.put(mappings.name(m), m.nameLength + 1u);
    }
    // `size` is unpadded here, so only the padding to 4 is written.
    out.zeros(align(size, 4) - size);
}

// Copies memory straight from the address space into the file. The kernel reads the memory, so a
// page that vanished or cannot be read costs an EFAULT and a hole, never a second fault.
bool copyMemory(int fd, std::uint64_t address, std::uint64_t length, off_t at, std::size_t pageSize)
{
    // Each write is at most 8 MiB.
    constexpr std::uint64_t chunk = 8u << 20;
    while (length > 0) {
        const auto n = ::pwrite(fd, reinterpret_cast<const void*>(address), std::min(length, chunk), at);
        if (n > 0) {
            address += static_cast<std::uint64_t>(n);
            length -= static_cast<std::uint64_t>(n);
            at += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EFAULT) {
            // Skips to the next page boundary and moves the file offset by the same amount,
            // leaving a hole. For example, with 4096-byte pages, address 0x1234 skips 4096 - 564 =
            // 3532 bytes.
            const std::uint64_t skip = std::min<std::uint64_t>(length, pageSize - address % pageSize);
            address += skip;
            length -= skip;
            at += static_cast<off_t>(skip);
        } else {
            return false;  // no space, an I/O error
        }
    }
    return true;
}

// Anonymous memory: only pages that were ever touched (present or swapped out) are copied.
bool copyTouchedPages(int fd, int pagemap, const Mapping& m, off_t at, std::size_t pageSize)
{
    // The kernel's pagemap entry sets bit 63 for a present page and bit 62 for a swapped one.
    constexpr std::uint64_t present = 1ULL << 63;
    constexpr std::uint64_t swapped = 1ULL << 62;
    const std::uint64_t pages = (m.end - m.start) / pageSize;
    std::uint64_t runStart = 0;
    std::uint64_t runLength = 0;
    for (std::uint64_t first = 0; first < pages;) {
        const std::uint64_t batch = std::min<std::uint64_t>(pages - first, std::size(scratch.pagemap));
        const auto want = static_cast<std::size_t>(batch * sizeof(std::uint64_t));
        // Each page has one 8-byte entry at index address / pageSize.
        const auto pagemapAt = static_cast<off_t>((m.start / pageSize + first) * sizeof(std::uint64_t));
        // On a failed or short read, the pending run is written first, then everything from
        // `first` on is copied.
        if (::pread(pagemap, scratch.pagemap, want, pagemapAt) != static_cast<ssize_t>(want)) {
            // Unknown: copy the rest whole.
            if (runLength > 0 && !copyMemory(fd, m.start + runStart * pageSize, runLength * pageSize,
                                             at + static_cast<off_t>(runStart * pageSize), pageSize)) {
                return false;
            }
            return copyMemory(fd, m.start + first * pageSize, (pages - first) * pageSize,
                              at + static_cast<off_t>(first * pageSize), pageSize);
        }
        for (std::uint64_t i = 0; i < batch; ++i) {
            const std::uint64_t page = first + i;
            // Consecutive touched pages collect into one run, written by a single copyMemory; a
            // run may span batches.
            if ((scratch.pagemap[i] & (present | swapped)) != 0) {
                if (runLength == 0) runStart = page;
                ++runLength;
                continue;
            }
            // An untouched page ends the run and is itself left as a hole.
            if (runLength > 0 && !copyMemory(fd, m.start + runStart * pageSize, runLength * pageSize,
                                             at + static_cast<off_t>(runStart * pageSize), pageSize)) {
                return false;
            }
            runLength = 0;
        }
        first += batch;
    }
    // The run still open after the last batch is written here.
    return runLength == 0 || copyMemory(fd, m.start + runStart * pageSize, runLength * pageSize,
                                        at + static_cast<off_t>(runStart * pageSize), pageSize);
}

}  // namespace

bool writeCoreFile(int fd, const CoreContents& contents)
{
#if !defined(__x86_64__)
    (void)fd;
    (void)contents;
    return false;
#else
    // No threads or a missing pointer means no file is written.
    if (contents.threadCount == 0 || contents.threads == nullptr || contents.crashInfo == nullptr) return false;
    const std::size_t pageSize = contents.pageSize;
    ProcessMappings& mappings = scratch.mappings;
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return false;
    // The mappings are read before anything is written, so a failure here leaves the file
    // untouched.
    const bool mapsRead = mappings.read(maps);
    ::close(maps);
    if (!mapsRead) return false;
    scratch.auxvSize = readProcFile("/proc/self/auxv", scratch.auxv, sizeof(scratch.auxv));

    // Plan the file: headers, notes, then each mapping's bytes at page-aligned offsets.
    std::size_t files = 0;
    const std::size_t filesSize = mappedFilesSize(mappings, files);
    // These sizes must equal what the notes below write, since the offset of the mapping data
    // depends on them.
    std::size_t notesSize = noteSize(sizeof(elf_prpsinfo)) + noteSize(sizeof(siginfo_t)) +
                            noteSize(scratch.auxvSize) + noteSize(filesSize);
    for (std::size_t t = 0; t < contents.threadCount; ++t) {
        notesSize += noteSize(sizeof(elf_prstatus));
        if (contents.threads[t].hasFpRegisters) notesSize += noteSize(sizeof(elf_fpregset_t));
    }
    // One PT_NOTE plus one PT_LOAD per mapping.
    const std::size_t segments = 1 + mappings.size();
    const std::size_t notesAt = sizeof(Elf64_Ehdr) + segments * sizeof(Elf64_Phdr);
    // Mapping data starts at the first page boundary after the notes; for example, notes ending at
    // 5000 with 4096-byte pages give 8192.
    const std::size_t dataAt = align(notesAt + notesSize, pageSize);

    CoreOutput& out = scratch.out;
    out.start(fd, 0);
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_ident[EI_OSABI] = ELFOSABI_NONE;
    header.e_type = ET_CORE;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = static_cast<Elf64_Half>(segments);
    out.put(&header, sizeof(header));

    Elf64_Phdr note{};
    note.p_type = PT_NOTE;
    note.p_offset = notesAt;
    note.p_filesz = notesSize;
    note.p_align = 4;
    out.put(&note, sizeof(note));
    std::uint64_t at = dataAt;
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        const Mapping& m = mappings[i];
        Elf64_Phdr load{};
        load.p_type = PT_LOAD;
        load.p_flags = PF_R | (m.writable ? PF_W : 0u) | (m.executable ? PF_X : 0u);
        load.p_offset = at;
        load.p_vaddr = m.start;
        // The file size equals the memory size, so each mapping takes its full span in the file,
        // even where only holes are written.
        load.p_filesz = m.end - m.start;
        load.p_memsz = m.end - m.start;
        load.p_align = pageSize;
        out.put(&load, sizeof(load));
        at += m.end - m.start;
    }
    const std::uint64_t fileSize = at;

    const elf_prpsinfo process = processInfo();
    putNote(out, NT_PRPSINFO, &process, sizeof(process));
    for (std::size_t t = 0; t < contents.threadCount; ++t) {
        const ThreadSnapshot& thread = contents.threads[t];
        const elf_prstatus status = threadStatus(thread, *contents.crashInfo);
        putNote(out, NT_PRSTATUS, &status, sizeof(status));
        // The single NT_SIGINFO note follows the first thread's status; each thread's
        // floating-point registers follow its own status.
        if (t == 0) putNote(out, NT_SIGINFO, contents.crashInfo, sizeof(siginfo_t));
        if (thread.hasFpRegisters) putNote(out, NT_FPREGSET, &thread.fpRegisters, sizeof(thread.fpRegisters));
    }
    putNote(out, NT_AUXV, scratch.auxv, scratch.auxvSize);
    putMappedFiles(out, mappings, files, filesSize, pageSize);
    // Headers and notes must all be written successfully before any memory is copied.
    out.flush();
    if (!out.good()) return false;

    // Without pagemap, anonymous mappings are copied whole.
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    bool copied = true;
    at = dataAt;
    // Copying stops at the first mapping that fails.
    for (std::size_t i = 0; i < mappings.size() && copied; ++i) {
        const Mapping& m = mappings[i];
        const auto offset = static_cast<off_t>(at);
        // Mappings that are not anonymous are copied whole, with holes only where pages could not
        // be read.
        copied = (m.anonymous && pagemap >= 0) ? copyTouchedPages(fd, pagemap, m, offset, pageSize)
                                               : copyMemory(fd, m.start, m.end - m.start, offset, pageSize);
        at += m.end - m.start;
    }
    if (pagemap >= 0) ::close(pagemap);
    // Untouched pages at the end are holes too; the file still spans every segment.
    return copied && ::ftruncate(fd, static_cast<off_t>(fileSize)) == 0;
#endif
}

}  // namespace Common::crash
