/*
 * Checks that a fatal signal leaves a crash report, a core file the debugger opens with its
 * threads and a usable backtrace, and that normal exits leave none. The fixture records a start
 * time in SetUp, so onlyReport can ask CrashTest::expectOneReport for the one report in a log
 * folder. In sanitizer builds every test of the fixture is skipped. gdbView runs the debugger in
 * batch mode over a core, and threadsListed counts the thread rows in its output.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "CrashReportFiles.h"
#include "E2EClient.h"
#include "E2EService.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// Upper bound on waiting for the signalled process to exit.
constexpr auto crashBound = std::chrono::seconds(30);

// What gdb makes of a core: the thread list, then the crashed thread's backtrace.
std::string gdbView(const std::string& binary, const fs::path& core)
{
    const std::string command =
        "gdb -nx -batch -ex 'info threads' -ex bt '" + binary + "' '" + core.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

std::size_t threadsListed(const std::string& gdbOutput)
{
    // Matches one row of the thread list, with the current thread marked by *, e.g. "\n* 1
    // Thread 0x7f00 (LWP 1234)".
    static const std::regex row(R"(\n[ *] +\d+ +Thread 0x[0-9a-f]+ \(LWP \d+\))");
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(gdbOutput.begin(), gdbOutput.end(), row), std::sregex_iterator()));
}

class CrashDump : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(KORVO_SANITIZED)
        GTEST_SKIP() << "no crash dumps in sanitizer builds: the sanitizers own the fatal signals";
#endif
        // Taken at the start of each test and handed with the folder to expectOneReport.
        started = std::time(nullptr);
    }

    fs::path onlyReport(const fs::path& folder) const { return CrashTest::expectOneReport(folder, started); }

    std::time_t started = 0;
};

}  // namespace

TEST_F(CrashDump, ASegmentationFaultSignalLeavesACoreThatGdbOpens)
{
    ServiceProcess service({"-x", defaultTemplate});
    ASSERT_EQ(::kill(service.processId(), SIGSEGV), 0);
    // A process ended by signal N is reported as 128 + N, e.g. 139 for SIGSEGV (11).
    EXPECT_EQ(service.waitExit(crashBound), 128 + SIGSEGV) << "ends by the signal, without waiting for anyone";

    const auto core = onlyReport(service.home().logDirectory());
    ASSERT_FALSE(core.empty());
    const auto view = gdbView(serviceBinary(), core);
    EXPECT_NE(view.find("Program terminated with signal SIGSEGV"), std::string::npos) << view;
    // The main thread, four request threads, ten update threads, the extension's and the dump worker.
    EXPECT_GE(threadsListed(view), 16u) << view;
    // This debugger message would mean the core holds no register state, so no backtrace could be
    // shown.
    EXPECT_EQ(view.find("Couldn't find general-purpose registers"), std::string::npos) << view;
    EXPECT_NE(view.find("#0 "), std::string::npos) << view;
}

TEST_F(CrashDump, ANullDereferenceOnARequestThreadIsShownInTheFaultingFunction)
{
    // Runs the separate crash-test binary, whose /crash/null route faults on a request thread in
    // the function the regex below names.
    ServiceProcess service({}, {}, KORVO_CRASH_TEST_BINARY);
    const auto answer = request(service.port(), "GET", "/crash/null");
    // Status 0 stands for no response at all from the crashed process.
    EXPECT_EQ(answer.status, 0) << "no answer: the process crashed";
    EXPECT_EQ(service.waitExit(crashBound), 128 + SIGSEGV);

    const auto core = onlyReport(service.home().logDirectory());
    ASSERT_FALSE(core.empty());
    const auto view = gdbView(KORVO_CRASH_TEST_BINARY, core);
    EXPECT_TRUE(std::regex_search(view, std::regex(R"(\n#0 +(0x[0-9a-f]+ in )?\(anonymous namespace\)::crashTestNullDereference)")))
        << view;
    EXPECT_NE(view.find("HttpService"), std::string::npos) << "reached through the service's request entry\n" << view;
    EXPECT_GE(threadsListed(view), 10u) << view;
}

TEST_F(CrashDump, WithoutALogFolderTheServiceStillEndsByTheSignal)
{
    ServiceProcess service;
    // Removing the home's log root before the signal leaves nowhere to write a report; the service
    // must still die by the signal and must not create the folder again.
    fs::remove_all(service.home().path() / ".Tova");
    ASSERT_EQ(::kill(service.processId(), SIGSEGV), 0);
    EXPECT_EQ(service.waitExit(crashBound), 128 + SIGSEGV);
    EXPECT_FALSE(fs::exists(service.home().path() / ".Tova"));
}

TEST_F(CrashDump, NormalEndsLeaveNoReport)
{
    TempHome home;
    // The log folder exists beforehand, so an empty report list shows that help and version wrote
    // nothing, not that they had nowhere to write.
    fs::create_directories(home.logDirectory());
    for (const std::string flag : {"--help", "--version"}) {
        SCOPED_TRACE(flag);
        EXPECT_EQ(runToExit({flag}, home.path()).code, 0);
    }
    EXPECT_TRUE(CrashTest::crashReports(home.logDirectory()).empty());

    ServiceProcess service;
    EXPECT_EQ(service.stop(), 0);
    EXPECT_TRUE(CrashTest::crashReports(service.home().logDirectory()).empty());
}
