/*
 * Tests the logger through the files it writes. A global environment points HOME at a temporary
 * directory for each process. Each test emits records through KORVO_LOG or a SeverityLogger, then
 * reads back every file under HOME/.Tova/logs in sorted name order and checks the lines. The tests
 * cover the file name and opening line, level filtering, end-of-line flushing, rotation, parsing
 * of level names, the home-variable lookup for the log directory, and shutdown.
 */
#include "Logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <vector>

namespace fs = std::filesystem;
using Common::LogLevel;

namespace {

// The sink is created on first use and lives for the process: every test shares one temporary HOME.
class TempHome : public ::testing::Environment {
public:
    // gtest runs this once before any test, so HOME already points at the temporary directory when
    // the first record creates the sink.
    void SetUp() override
    {
        // The process id in the name keeps test processes that run at the same time from sharing
        // one directory.
        home = fs::temp_directory_path() / ("korvo-logger-" + std::to_string(::getpid()));
        // Clears anything left by an earlier process that had the same id, so the first test
        // really starts with no log files.
        fs::remove_all(home);
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(home); }
    static inline fs::path home;
};
// The namespace-scope initializer registers the environment before main runs the tests, and gtest
// takes ownership of it; the returned pointer is kept only to run the call.
const auto* const env = ::testing::AddGlobalTestEnvironment(new TempHome);

std::vector<fs::path> logFiles()
{
    std::set<fs::path> sorted;
    // directory_iterator yields entries in no set order, so the paths are sorted into a set,
    // letting tests take the first and last file by index; the iterator throws if the directory
    // does not exist.
    for (const auto& entry : fs::directory_iterator(TempHome::home / ".Tova" / "logs")) sorted.insert(entry.path());
    return {sorted.begin(), sorted.end()};
}

std::vector<std::string> linesOf(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> allLines()
{
    std::vector<std::string> lines;
    for (const auto& file : logFiles()) {
        auto more = linesOf(file);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& needle)
{
    for (const auto& l : lines)
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

}  // namespace

// CTest runs every test in a process of its own, so each one starts without a log file.
TEST(Logger, FirstRecordOpensFileWithOpeningTextAndRecordFormat)
{
    // The existence check comes first and short-circuits, because logFiles would throw on a
    // missing directory.
    EXPECT_FALSE(fs::exists(TempHome::home / ".Tova" / "logs") && !logFiles().empty());
    KORVO_LOG(Info) << "Run HTTP Service.";
    // The record is expected to carry the line of the KORVO_LOG call, which is the line above this
    // one.
    const int line = __LINE__ - 1;

    auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex(R"(tova-\d{8}-\d{6}-\d{6}\.log)")))
        << files[0];
    auto lines = linesOf(files[0]);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "+++ Start +++");
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(\d\d:\d\d:\d\d\.\d{6} \[info\] LoggerTest\.cpp:)" + std::to_string(line) +
                             R"(> Run HTTP Service\.)")))
        << lines[1];
}

TEST(Logger, FilterFromSetLogLevel)
{
    Common::setLogLevel(LogLevel::Debug);
    KORVO_LOG(Trace) << "trace-dropped";
    // A SeverityLogger built directly must honour the same threshold as the macro.
    Common::SeverityLogger(LogLevel::Trace) << "trace-direct-dropped";
    KORVO_LOG(Debug) << "debug-kept";
    KORVO_LOG(Fatal) << "fatal-kept";
    auto lines = allLines();
    EXPECT_FALSE(contains(lines, "trace-dropped"));
    EXPECT_FALSE(contains(lines, "trace-direct-dropped"));
    EXPECT_TRUE(contains(lines, "[debug] LoggerTest.cpp:"));
    EXPECT_TRUE(contains(lines, "[fatal] LoggerTest.cpp:"));
    EXPECT_TRUE(Common::isLogLevelEnabled(LogLevel::Debug));
    EXPECT_FALSE(Common::isLogLevelEnabled(LogLevel::Trace));

    // With an Error threshold, Warning is dropped; the Trace threshold set next lets every level
    // through again.
    Common::setLogLevel(LogLevel::Error);
    KORVO_LOG(Warning) << "warning-dropped";
    EXPECT_FALSE(contains(allLines(), "warning-dropped"));
    Common::setLogLevel(LogLevel::Trace);
    KORVO_LOG(Trace) << "trace-now-kept";
    EXPECT_TRUE(contains(allLines(), "trace-now-kept"));
}

TEST(Logger, FlushingEndOfLineEmitsRecordAndAnEmptyOneAtDestruction)
{
    Common::setLogLevel(LogLevel::Debug);
    {
        Common::SeverityLogger log(LogLevel::Debug);
        // std::endl puts a line break inside the record itself, and that break appears in the file
        // as an empty line.
        log << "Done." << std::endl;
    }
    auto lines = allLines();
    // "Done." keeps its line break (an empty line follows), then the empty record of the destructor.
    auto it = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with("] Done."); });
    ASSERT_NE(it, lines.end());
    // Room is needed for the record, the empty line it produced, and the empty record written when
    // the logger is destroyed.
    ASSERT_GE(lines.end() - it, 3);
    EXPECT_EQ(*(it + 1), "");
    EXPECT_TRUE(std::regex_match(*(it + 2), std::regex(R"(\d\d:\d\d:\d\d\.\d{6} \[debug\] )"))) << *(it + 2);
}

TEST(Logger, RotatesAfterOneMebibyte)
{
    Common::setLogLevel(LogLevel::Debug);
    const std::string filler(200, 'x');
    KORVO_LOG(Info) << "opening";
    // Counts the files after the opening record, so files[before - 1] is the file that was current
    // when the filling started.
    const auto before = logFiles().size();
    // Each record is about 200 filler bytes plus roughly 40 bytes of prefix, so 6000 records come
    // to about 1.44 MB, past the 1048576-byte limit, and at least one rotation must follow.
    for (int i = 0; i < 6000; ++i) KORVO_LOG(Info) << filler;  // about 1.4 MiB
    auto files = logFiles();
    ASSERT_GT(files.size(), before);
    auto first = linesOf(files[before - 1]);
    EXPECT_EQ(first.front(), "+++ Start +++");
    EXPECT_EQ(first.back(), "--- Stop ---");
    // The 400-byte slack allows for the one record of about 240 bytes that crosses the limit, plus
    // the closing line.
    EXPECT_LE(fs::file_size(files[before - 1]), 1048576u + 400u);
    EXPECT_EQ(linesOf(files.back()).front(), "+++ Start +++");
}

TEST(Logger, LevelNames)
{
    // Names match only in lower case: "Debug", an unknown name and the empty string all fall back
    // to Trace.
    const std::vector<std::pair<std::string, LogLevel>> cases = {
        {"fatal", LogLevel::Fatal}, {"error", LogLevel::Error}, {"warning", LogLevel::Warning},
        {"info", LogLevel::Info},   {"debug", LogLevel::Debug}, {"trace", LogLevel::Trace},
        {"verbose", LogLevel::Trace}, {"Debug", LogLevel::Trace}, {"", LogLevel::Trace}};
    for (const auto& [name, level] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Common::logLevelFromName(name), level);
    }
}

TEST(Logger, LogDirectoryFollowsHomeVariablesInOrder)
{
    // TempHome has set HOME, so getenv does not return null here.
    const std::string savedHome = std::getenv("HOME");
    struct Case {
        const char* home;
        const char* profile;
        const char* drive;
        const char* path;
        std::string expected;
    };
    // Lookup order is HOME, then USERPROFILE, then HOMEDRIVE joined with HOMEPATH (only when both
    // are set), and otherwise the current directory.
    const std::vector<Case> cases = {
        {"/h", "/p", "C:", "\\u", "/h/.Tova/logs"},
        {nullptr, "/p", "C:", "\\u", "/p/.Tova/logs"},
        {nullptr, nullptr, "C:", "\\u", "C:\\u/.Tova/logs"},
        {nullptr, nullptr, "C:", nullptr, "./.Tova/logs"},
        {nullptr, nullptr, nullptr, nullptr, "./.Tova/logs"},
    };
    auto set = [](const char* name, const char* value) {
        // nullptr means the variable is removed, not set to an empty string.
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        set("HOME", c.home);
        set("USERPROFILE", c.profile);
        set("HOMEDRIVE", c.drive);
        set("HOMEPATH", c.path);
        EXPECT_EQ(Common::logDirectory().string(), c.expected);
        // logFilePath joins a file name onto the same directory.
        EXPECT_EQ(Common::logFilePath("x.dmp").string(), c.expected + "/x.dmp");
    }
    // Puts the environment back to what TempHome set, for whatever runs after this test in the
    // same process.
    for (const char* n : {"USERPROFILE", "HOMEDRIVE", "HOMEPATH"}) ::unsetenv(n);
    ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(Logger, ShutdownClosesFileWithClosingTextAndDropsLaterRecords)
{
    KORVO_LOG(Info) << "before-shutdown";
    Common::shutdownLogging();
    // After shutdown this record must not appear in any file.
    KORVO_LOG(Info) << "after-shutdown";
    auto files = logFiles();
    auto last = linesOf(files.back());
    EXPECT_EQ(last.back(), "--- Stop ---");
    EXPECT_FALSE(contains(allLines(), "after-shutdown"));
}
