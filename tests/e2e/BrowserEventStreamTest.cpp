/*
 * Checks end to end that a real headless browser's EventSource, pointed at the running service,
 * receives the events raised by a configuration change and a project store. The test writes a
 * small page into a temporary folder and spawns the browser on it as a file URL. It then polls the
 * browser's console log, which the spawn sends to a file, until the expected lines appear. The
 * Browser wrapper owns the child: construction spawns it in its own process group, console() polls
 * the log, and destruction kills the whole group and reaps the child.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "E2EService.h"

using namespace e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Handed to posix_spawn so the browser inherits this process's environment.
extern char** environ;

namespace {

const char* const browser = "/usr/bin/chromium";

// A page that listens to the user interface's stream with the browser's own EventSource, and once it is
// open makes a configuration change and stores the project; it logs what arrives to the console.
std::string page(unsigned short port)
{
    // The port is spliced between two raw-string pieces so the page reaches whichever port this
    // service instance listens on.
    return R"(<!doctype html><html><body><script>
const base = "http://127.0.0.1:)" +
           std::to_string(port) + R"(";
const source = new EventSource(base + "/tval/sse");
source.onopen = async () => {
  console.log("OPEN");
  await fetch(base + "/tval/zones", {method: "POST", body: JSON.stringify({name: "browser"})});
  await fetch(base + "/tval/api/system");
};
source.onmessage = (e) => console.log("EVENT " + e.data);
source.onerror = () => console.log("STREAM ERROR " + source.readyState);
</script></body></html>)";
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    // Reads the whole file; a file that does not exist yet or cannot be opened yields an empty
    // string, which console() treats as no lines seen so far.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Headless Chromium in a process group of its own, its console on stderr; killed with its group.
class Browser {
public:
    Browser(const fs::path& folder, const fs::path& url) : log(folder / "browser.log")
    {
        // The profile folder lives inside the test's temporary folder; --enable-logging=stderr
        // puts console output on descriptor 2, which the file actions below send to the log file.
        std::vector<std::string> args = {browser,
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--user-data-dir=" + (folder / "profile").string(),
                                         "--enable-logging=stderr",
                                         "--v=0",
                                         "file://" + url.string()};
        std::vector<char*> argv;
        // a.data() hands out mutable pointers into the strings of args, so args must outlive the
        // spawn call below.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output is thrown away; standard error goes to the log, truncated at each start
        // and readable only by the owner (0600).
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // With the flag set and group 0, the child leads a new process group whose id equals its
        // pid, which is what lets the destructor signal -pid and reach every process the browser
        // starts.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        // On failure pid becomes -1, so started() reports false and the destructor does nothing.
        if (posix_spawn(&pid, browser, &actions, &attributes, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }

    // Kills the whole group with SIGKILL, then waits for the child so it is reaped before the test
    // folder goes away.
    ~Browser()
    {
        if (pid <= 0) return;
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    bool started() const { return pid > 0; }

    // Waits until the console has shown every one of `lines`; false after the time-out.
    bool console(const std::vector<std::string>& lines, std::chrono::seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = readFile(log);
            // Rereads the whole log on each pass, every 100 ms, and succeeds once every line
            // occurs somewhere in it, in any order; an empty list succeeds on the first pass.
            if (std::all_of(lines.begin(), lines.end(), [&](const std::string& l) { return text.find(l) != std::string::npos; }))
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::string consoleText() const { return readFile(log); }

private:
    fs::path log;
    pid_t pid = -1;
};

}  // namespace

TEST(Browser, EventSourceReceivesTheEventsOfAConfigurationChangeAndAStore)
{
    // The browser path is fixed, and without it the test fails rather than skips.
    ASSERT_TRUE(fs::exists(browser)) << "Chromium is installed by the project's set-up (scripts/install-deps.sh)";
    ServiceProcess service({"-x", defaultTemplate});
    TempHome folder;
    const auto url = folder.path() / "page.html";
    // The temporary ofstream is flushed and closed at the end of this statement, before the
    // browser is started to load the page.
    std::ofstream(url) << page(service.port());

    Browser chromium(folder.path(), url);
    ASSERT_TRUE(chromium.started());
    // The quotation marks are part of the searched text, so each entry must match the logged
    // message as it appears quoted in the log.
    EXPECT_TRUE(chromium.console({"\"OPEN\"", "\"EVENT project_dirty\"", "\"EVENT project_up_to_date\""}, 60s))
        << chromium.consoleText();
    // Any onerror call, such as a dropped stream, fails the test even if all three lines arrived.
    EXPECT_EQ(chromium.consoleText().find("STREAM ERROR"), std::string::npos);
    EXPECT_EQ(service.stop(), 0) << service.stderrText();
}
