/*
 * Runs the crash-dump handler inside gtest death-test children and then reads the core file each
 * child leaves in its temporary home's log folder. CoreFile parses that file into its ELF header,
 * program headers and notes when it is built, and keeps its stream open so that later memory()
 * calls can read load-segment bytes by process address. SetUp gives every test its own home and
 * records the start time, and onlyReport uses both to find the new report. The tests check the
 * thread and auxiliary notes, the captured memory, the holes left for untouched pages, and what
 * happens on aborts, simultaneous crashes, name clashes and a missing log folder.
 */
#include "MiniDump.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <sys/mman.h>
#include <sys/procfs.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/user.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CrashReportFiles.h"

namespace fs = std::filesystem;

namespace {

// A core file read back: its headers, its notes and the memory its load segments hold.
class CoreFile {
public:
    // One ELF note with its name dropped; description holds the raw payload bytes that as<T>()
    // reinterprets.
    struct Note {
        std::uint32_t type;
        std::string description;
    };

    explicit CoreFile(const fs::path& path) : in(path, std::ios::binary)
    {
        in.read(reinterpret_cast<char*>(&header), sizeof(header));
        // A short read or a wrong magic throws, so a report that is not an ELF file fails the test
        // at construction.
        if (!in || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) throw std::runtime_error("not an ELF file");
        segments.resize(header.e_phnum);
        in.seekg(static_cast<std::streamoff>(header.e_phoff));
        // All e_phnum program headers are read in one piece from e_phoff as consecutive 64-bit
        // entries.
        in.read(reinterpret_cast<char*>(segments.data()), static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr)));
        for (const auto& segment : segments) {
            if (segment.p_type != PT_NOTE) continue;
            const std::string bytes = read(segment.p_offset, segment.p_filesz);
            // Each note is a 12-byte header, then the name and then the description, each padded
            // to 4 bytes. For example, n_namesz 5 skips (5+3)/4*4 = 8 name bytes, so the
            // description starts 20 bytes after the note's start.
            for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= bytes.size();) {
                Elf64_Nhdr note;
                std::memcpy(&note, bytes.data() + at, sizeof(note));
                at += sizeof(note) + (note.n_namesz + 3) / 4 * 4;
                // substr clamps a description that claims more bytes than the segment has left.
                notes.push_back({note.n_type, bytes.substr(at, note.n_descsz)});
                at += (note.n_descsz + 3) / 4 * 4;
            }
        }
    }

    // Pointers into notes, in file order; they stay valid as long as this CoreFile and its notes
    // vector are unchanged.
    std::vector<const Note*> notesOf(std::uint32_t type) const
    {
        std::vector<const Note*> found;
        for (const auto& note : notes) {
            if (note.type == type) found.push_back(&note);
        }
        return found;
    }

    // Copies the leading bytes of the description into a zero-initialised T: a shorter description
    // leaves the rest zero, a longer one is cut.
    template <typename T>
    static T as(const Note& note)
    {
        T value{};
        std::memcpy(&value, note.description.data(), std::min(sizeof(T), note.description.size()));
        return value;
    }

    // The process's memory at `address`, if a load segment holds it.
    std::optional<std::string> memory(std::uint64_t address, std::size_t size)
    {
        // Only a range lying wholly within the file-backed part (p_filesz) of a single load
        // segment is read; a range crossing segments or reaching past p_filesz gives nullopt.
        for (const auto& segment : segments) {
            if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
                address + size <= segment.p_vaddr + segment.p_filesz) {
                return read(segment.p_offset + (address - segment.p_vaddr), size);
            }
        }
        return std::nullopt;
    }

    // Uses p_memsz, so an address is found even when the file holds none of that segment's bytes.
    const Elf64_Phdr* segmentAt(std::uint64_t address) const
    {
        for (const auto& segment : segments) {
            if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address < segment.p_vaddr + segment.p_memsz) {
                return &segment;
            }
        }
        return nullptr;
    }

    Elf64_Ehdr header{};
    std::vector<Elf64_Phdr> segments;
    std::vector<Note> notes;

private:
    // clear() drops eof/fail flags left by an earlier read so the seek takes effect; a short read
    // leaves the tail as zero bytes.
    std::string read(std::uint64_t offset, std::uint64_t size)
    {
        std::string bytes(size, '\0');
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        return bytes;
    }

    std::ifstream in;
};

// On x86-64, pr_reg has the user_regs_struct layout; the copy gives named access to rip and rsp.
user_regs_struct registersOf(const CoreFile::Note& status)
{
    const auto prstatus = CoreFile::as<elf_prstatus>(status);
    user_regs_struct registers{};
    std::memcpy(&registers, &prstatus.pr_reg, sizeof(registers));
    return registers;
}

// Byte i is seed + 7*i modulo 256, e.g. seed 'a' (97) gives 97, 104, 111, so the captured memory
// is easy to tell apart from zero-filled pages.
std::string pattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

// Lives in static storage, so its bytes must appear in a load segment of the core.
char staticMarker[256];

// noinline gives it its own address, which the first test compares with the crashed thread's rip;
// the volatile pointer keeps the null store a real write.
[[gnu::noinline]] void crashByNullWrite()
{
    volatile int* volatile target = nullptr;
    *target = 42;
}

[[gnu::noinline]] void throwUncaught()
{
    throw std::runtime_error("boom");
}

// What the test's child process runs: a home with the log folder, the dump object as main has it,
// then the crash.
void crashWithDump(const fs::path& home, const std::function<void()>& crash)
{
    ::setenv("HOME", home.c_str(), 1);
    // The dump must be installed and still alive when crash() runs.
    Common::MiniDump dump;
    dump.install();
    crash();
}

mode_t modeOf(const fs::path& file)
{
    // The stat result is not checked; on failure status stays zeroed and the mode reads 0.
    struct stat status {};
    ::stat(file.c_str(), &status);
    // Keeps the permission bits and the setuid/setgid/sticky bits, dropping the file type.
    return status.st_mode & 07777;
}

class MiniDumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Common::MiniDump::supported()) {
            GTEST_SKIP() << "no crash dumps in this build: the sanitizers own the fatal signals";
        }
        // The counter separates the tests within one process and the pid separates concurrent
        // runs.
        static int counter = 0;
        home = fs::temp_directory_path() / ("korvo-minidump-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(home);
        fs::create_directories(logs());
        // Read before any crash, so a report written by this test is never older than started.
        started = std::time(nullptr);
    }
    void TearDown() override { fs::remove_all(home); }

    fs::path logs() const { return home / ".Tova" / "logs"; }

    fs::path onlyReport() const { return CrashTest::expectOneReport(logs(), started); }

    fs::path home;
    std::time_t started = 0;
};

TEST_F(MiniDumpTest, AFaultLeavesACoreWithTheThreadsAndTheTouchedMemory)
{
    // The buffers are filled before EXPECT_EXIT, and the checks below look up the same addresses
    // in the child's core.
    const std::string staticBytes = pattern(sizeof(staticMarker), 'a');
    std::memcpy(staticMarker, staticBytes.data(), staticBytes.size());
    const std::string heapBytes = pattern(100000, 'h');
    const auto heap = std::make_unique<std::string>(heapBytes);
    // A large anonymous region of which one page was ever touched: the rest stays out of the file.
    constexpr std::size_t reserved = 64u << 20;
    // 64 << 20 = 64 MiB, mapped but only written at a single address.
    void* region = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    // The written address sits 32 MiB into the region, inside one page.
    char* touched = static_cast<char*>(region) + reserved / 2;
    std::memcpy(touched, "touched page", 12);

    // The child must die by SIGSEGV; the empty pattern accepts any stderr.
    EXPECT_EXIT(crashWithDump(home,
                              [] {
                                  // Two more threads, idle when the crash comes.
                                  for (int i = 0; i < 2; ++i) std::thread([] { ::pause(); }).detach();
                                  crashByNullWrite();
                              }),
                ::testing::KilledBySignal(SIGSEGV), "");

    const auto file = onlyReport();
    ASSERT_FALSE(file.empty());
    CoreFile core(file);
    EXPECT_EQ(core.header.e_type, ET_CORE);
    EXPECT_EQ(core.header.e_machine, EM_X86_64);

    const auto statuses = core.notesOf(NT_PRSTATUS);
    // Four threads: the crashed main thread, the two paused ones and the dump's worker.
    ASSERT_EQ(statuses.size(), 4u) << "the crashed thread, two idle ones and the dump worker";
    // The first status note is taken as the crashed thread's.
    const auto crashed = CoreFile::as<elf_prstatus>(*statuses[0]);
    EXPECT_EQ(crashed.pr_cursig, SIGSEGV);
    EXPECT_EQ(crashed.pr_info.si_signo, SIGSEGV);
    const auto process = CoreFile::as<elf_prpsinfo>(*core.notesOf(NT_PRPSINFO).at(0));
    // The main thread's id equals the process id reported in the process info note.
    EXPECT_EQ(crashed.pr_pid, process.pr_pid) << "the main thread crashed";
    // Unsigned subtraction: a rip below the function wraps to a huge value and fails the 64-byte
    // bound.
    const auto faultAt = registersOf(*statuses[0]).rip - reinterpret_cast<std::uintptr_t>(&crashByNullWrite);
    EXPECT_LT(faultAt, 64u) << "the crashed thread's registers point into the faulting function";
    std::set<pid_t> tids;
    for (const auto* status : statuses) {
        tids.insert(CoreFile::as<elf_prstatus>(*status).pr_pid);
        EXPECT_NE(registersOf(*status).rsp, 0u);
    }
    // Equal sizes mean no thread id was reported twice.
    EXPECT_EQ(tids.size(), statuses.size());
    EXPECT_EQ(core.notesOf(NT_SIGINFO).size(), 1u);
    EXPECT_EQ(core.notesOf(NT_FPREGSET).size(), statuses.size());

    // The auxiliary vector lets a debugger relocate the executable: the entry point is where it was.
    const auto auxv = core.notesOf(NT_AUXV);
    ASSERT_EQ(auxv.size(), 1u);
    std::optional<std::uint64_t> entry;
    // The auxiliary vector is a run of 16-byte key/value pairs; a partial pair at the end is
    // ignored and a later AT_ENTRY overrides an earlier one.
    for (std::size_t at = 0; at + 16 <= auxv[0]->description.size(); at += 16) {
        std::uint64_t pair[2];
        std::memcpy(pair, auxv[0]->description.data() + at, sizeof(pair));
        if (pair[0] == AT_ENTRY) entry = pair[1];
    }
    EXPECT_EQ(entry, ::getauxval(AT_ENTRY));
    const auto files = core.notesOf(NT_FILE);
    ASSERT_EQ(files.size(), 1u);
    // Searching with the trailing null requires the full executable path, not just a prefix of a
    // longer name.
    EXPECT_NE(files[0]->description.find(fs::read_symlink("/proc/self/exe").string() + '\0'), std::string::npos);

    EXPECT_EQ(core.memory(reinterpret_cast<std::uintptr_t>(staticMarker), staticBytes.size()), staticBytes);
    EXPECT_EQ(core.memory(reinterpret_cast<std::uintptr_t>(heap->data()), heapBytes.size()), heapBytes);
    EXPECT_EQ(core.memory(reinterpret_cast<std::uintptr_t>(touched), 12), "touched page");
    const auto* segment = core.segmentAt(reinterpret_cast<std::uintptr_t>(region));
    ASSERT_NE(segment, nullptr);
    // The segment covers the whole 64 MiB region in the file's layout even though only one page
    // was written.
    EXPECT_GE(segment->p_filesz, reserved);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // st_blocks counts 512-byte units actually stored. Staying below the file size minus 32 MiB
    // shows that at least half of the region's span is holes rather than zeros on disk.
    EXPECT_LT(static_cast<std::uint64_t>(status.st_blocks) * 512, static_cast<std::uint64_t>(status.st_size) - reserved / 2)
        << "untouched pages are holes";
    ::munmap(region, reserved);
}

TEST_F(MiniDumpTest, AnExceptionNobodyCatchesOnAnotherThreadDumpsThenAborts)
{
    // The uncaught exception ends the child before join returns; stderr must carry the termination
    // message with the exception's text.
    EXPECT_EXIT(crashWithDump(home, [] { std::thread(throwUncaught).join(); }), ::testing::KilledBySignal(SIGABRT),
                "Terminating on an unhandled exception: boom");

    const auto file = onlyReport();
    ASSERT_FALSE(file.empty());
    CoreFile core(file);
    const auto statuses = core.notesOf(NT_PRSTATUS);
    // At least the throwing thread and the main thread.
    ASSERT_GE(statuses.size(), 2u);
    const auto crashed = CoreFile::as<elf_prstatus>(*statuses[0]);
    EXPECT_EQ(crashed.pr_cursig, SIGABRT);
    // The process info note carries the main thread's id, so a differing first status shows the
    // throwing thread is listed first.
    EXPECT_NE(crashed.pr_pid, CoreFile::as<elf_prpsinfo>(*core.notesOf(NT_PRPSINFO).at(0)).pr_pid)
        << "the throwing thread comes first, not the main thread";
}

TEST_F(MiniDumpTest, TwoThreadsCrashingTogetherLeaveOneCore)
{
    EXPECT_EXIT(crashWithDump(home,
                              [] {
                                  std::atomic<int> arrived{0};
                                  // A spin barrier: each thread waits until both have arrived, so
                                  // the two faults fall as close together as possible.
                                  const auto crashAtOnce = [&arrived] {
                                      arrived.fetch_add(1);
                                      while (arrived.load() < 2) {
                                      }
                                      crashByNullWrite();
                                  };
                                  std::thread first(crashAtOnce);
                                  std::thread second(crashAtOnce);
                                  first.join();
                                  second.join();
                              }),
                ::testing::KilledBySignal(SIGSEGV), "");

    const auto file = onlyReport();
    ASSERT_FALSE(file.empty());
    // Only one report may exist; its first thread must show the fault signal.
    EXPECT_EQ(CoreFile::as<elf_prstatus>(*CoreFile(file).notesOf(NT_PRSTATUS).at(0)).pr_cursig, SIGSEGV);
}

TEST_F(MiniDumpTest, AReportOfTheSameNameIsReplacedByTheCore)
{
    // Whatever second the crash falls in, a file of that name is already there.
    std::vector<fs::path> present;
    // One file for each of the five seconds from the start, so whichever second the crash falls
    // in, its report name already exists.
    for (std::time_t t = started; t < started + 5; ++t) {
        std::tm local{};
        ::localtime_r(&t, &local);
        char name[64];
        std::strftime(name, sizeof(name), "TovaCrashReport-%Y%m%dT%H%M%S.dmp", &local);
        present.push_back(logs() / name);
        std::ofstream(present.back()) << "an older report";
        // Set to 0644 so that a 0600 mode afterwards shows the file was written anew.
        fs::permissions(present.back(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
    }

    EXPECT_EXIT(crashWithDump(home, crashByNullWrite), ::testing::KilledBySignal(SIGSEGV), "");

    // The count is unchanged: the core took an existing name instead of adding a file.
    EXPECT_EQ(CrashTest::crashReports(logs()).size(), present.size()) << "replaced, not added";
    int cores = 0;
    for (const auto& file : present) {
        char magic[SELFMAG] = {};
        std::ifstream(file, std::ios::binary).read(magic, SELFMAG);
        // Files still holding the older text are skipped; only the ELF one is checked.
        if (std::memcmp(magic, ELFMAG, SELFMAG) != 0) continue;
        ++cores;
        EXPECT_EQ(modeOf(file), 0600u) << file;
        // Two status notes: the main thread that crashed and the dump's worker.
        EXPECT_EQ(CoreFile(file).notesOf(NT_PRSTATUS).size(), 2u) << "a whole core: the crashed thread and the worker";
    }
    EXPECT_EQ(cores, 1);
}

TEST_F(MiniDumpTest, WithoutALogFolderNothingIsWrittenAndTheProcessStillEnds)
{
    // The log folder and its parent are gone before the crash.
    fs::remove_all(home / ".Tova");
    EXPECT_EXIT(crashWithDump(home, crashByNullWrite), ::testing::KilledBySignal(SIGSEGV), "");
    // After the crash, the parent folder still does not exist.
    EXPECT_FALSE(fs::exists(home / ".Tova")) << "the dump creates no folder";
}

}  // namespace
