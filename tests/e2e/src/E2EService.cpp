/*
 * Starts the service binary as a child process in a temporary home folder and drives it for
 * end-to-end tests. spawn builds the child's environment from the test's own, with HOME and
 * per-test overrides applied. It sends stdout and stderr to files in that home and runs the child
 * there, and waitFor polls for its exit. runToExit runs one command line to its end and collects
 * both outputs, while ServiceProcess keeps a service running, reads its port from the start line
 * on stdout, and stops it over HTTP when destroyed. The template helpers write project files
 * derived from defaultTemplate.
 */
#include "E2EService.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Base64.h"
#include "E2EClient.h"

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

std::string serviceBinary()
{
    // The path is whatever the KORVO_SERVICE_BINARY macro expands to, so it is fixed when this
    // file is compiled.
    return KORVO_SERVICE_BINARY;
}

namespace {

// Reads the whole file as bytes; a missing or unreadable file gives an empty string instead of an
// error.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t spawn(const std::string& binary, const std::vector<std::string>& args, const fs::path& home,
            const std::map<std::string, std::optional<std::string>>& env,
            const fs::path& out, const fs::path& err)
{
    // argv[0] is the binary itself; the char pointers point into argStrings, which must stay alive
    // until posix_spawn returns.
    std::vector<std::string> argStrings{binary};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Builds the environment in a map: the parent's variables first, then HOME set to the home
    // folder, then the overrides, where a value sets a variable and nullopt removes it. Because
    // overrides come last, they can also replace or remove HOME.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        const auto eq = kv.find('=');
        // Entries without '=' are skipped.
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["HOME"] = home.string();
    for (const auto& [k, v] : env) {
        if (v) {
            vars[k] = *v;
        } else {
            vars.erase(k);
        }
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are reopened on the files, truncated on each start and readable only by
    // the owner.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child starts in the home folder, so relative paths it writes land there.
    posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
    pid_t pid = -1;
    // argv[0] is used as a path and is not looked up in PATH; the file actions are freed before a
    // failed start throws.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + binary);
    return pid;
}

// Exit code of a child, -1 if it did not end in time.
int waitFor(pid_t pid, std::chrono::milliseconds timeout)
{
    // Polls with WNOHANG every 10 ms so the deadline can be checked. A child ended by a signal
    // reports 128 plus the signal number, e.g. 137 for SIGKILL (9). A waitpid error, such as for a
    // child already reaped, also gives -1.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

namespace {

// Replaces everything from the first "<Devices>" through the end of the first "</Devices>" with an
// empty element, e.g. "<Devices><A/></Devices>" becomes "<Devices></Devices>"; throws when either
// tag is missing.
std::string templateTextWithoutDevices()
{
    std::ifstream in(defaultTemplate, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto begin = text.find("<Devices>");
    const auto end = text.find("</Devices>");
    if (begin == std::string::npos || end == std::string::npos) throw std::runtime_error("template without devices");
    text.replace(begin, end + std::string("</Devices>").size() - begin, "<Devices></Devices>");
    return text;
}

}  // namespace

// Writes the device-free template as no-devices.korvo, overwriting any earlier file, and returns
// its path.
std::string templateWithoutDevices(const std::filesystem::path& folder)
{
    const auto path = folder / "no-devices.korvo";
    std::ofstream(path, std::ios::binary) << templateTextWithoutDevices();
    return path.string();
}

// Starts from the device-free template and replaces the text between the vesk Settings start tag
// and the next '<' with the settings in base64. The tag must match exactly, attributes included,
// or this throws.
std::string templateWithVeskSettings(const std::filesystem::path& folder, const std::string& settings)
{
    auto text = templateTextWithoutDevices();
    const std::string open = "<Component name=\"vesk\"><Settings encoding=\"base64\">";
    const auto at = text.find(open);
    if (at == std::string::npos) throw std::runtime_error("template without vesk settings");
    const auto begin = at + open.size();
    text.replace(begin, text.find('<', begin) - begin, Common::Base64::encode({settings.begin(), settings.end()}));
    const auto path = folder / "vesk.korvo";
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

TempHome::TempHome()
{
    // The pid separates concurrent test processes and the counter separates homes within one, e.g.
    // korvo-e2e-4242-0 and then korvo-e2e-4242-1.
    static std::atomic<int> counter{0};
    home = fs::temp_directory_path() /
           ("korvo-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    // Clears a leftover folder of the same name, such as one from an earlier process that had the
    // same pid.
    fs::remove_all(home);
    fs::create_directories(home);
}

TempHome::~TempHome()
{
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(home, ec);
}

ExitResult runToExit(const std::vector<std::string>& args, const fs::path& home, std::chrono::milliseconds timeout)
{
    const auto out = home / "stdout.txt";
    const auto err = home / "stderr.txt";
    const pid_t pid = spawn(serviceBinary(), args, home, {}, out, err);
    ExitResult result;
    result.code = waitFor(pid, timeout);
    // On timeout the child is killed and reaped, and the code stays -1; the output written so far
    // is still returned.
    if (result.code == -1) {
        ::kill(pid, SIGKILL);
        waitFor(pid, std::chrono::seconds(5));
    }
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

ServiceProcess::ServiceProcess(const std::vector<std::string>& extraArgs,
                               std::map<std::string, std::optional<std::string>> extraEnv, const std::string& binary)
{
    outFile = home_.path() / "stdout.txt";
    errFile = home_.path() / "stderr.txt";
    // The loopback address is always the first argument, with extraArgs after it.
    std::vector<std::string> args{"127.0.0.1"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid = spawn(binary, args, home_.path(), extraEnv, outFile, errFile);

    // The start line carries the port; it is printed just before the port opens.
    const std::regex started(R"(HTTP Service started at 'http://127\.0\.0\.1:(\d+)')");
    // One 60-second deadline covers both the start line and the port opening.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch m;
        const std::string out = readFile(outFile);
        if (std::regex_search(out, m, started)) {
            port_ = static_cast<unsigned short>(std::stoi(m[1]));
            break;
        }
        if (!running()) throw std::runtime_error("service ended at start: " + stderrText());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Reached when the deadline passed without a match, so port_ was never set.
    if (port_ == 0) throw std::runtime_error("service did not print its start line");
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            // A successful connection proves the port is open; the probe is closed at once.
            Connection probe(port_);
            return;
        } catch (const std::exception&) {
            if (!running()) throw std::runtime_error("service ended at start: " + stderrText());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    throw std::runtime_error("service port did not open");
}

ServiceProcess::~ServiceProcess()
{
    // Only a child not yet reaped is stopped: /stop gets 10 seconds, then SIGKILL and a reap of up
    // to 5 seconds.
    if (pid > 0 && exitCode == -1) {
        if (stop(std::chrono::seconds(10)) == -1) {
            ::kill(pid, SIGKILL);
            waitFor(pid, std::chrono::seconds(5));
        }
    }
}

bool ServiceProcess::running()
{
    if (exitCode != -1) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    // r == 0 means the child is still running; a waitpid error reports not running but leaves
    // exitCode at -1.
    return r == 0;
}

int ServiceProcess::waitExit(std::chrono::milliseconds timeout)
{
    if (exitCode != -1) return exitCode;
    // On timeout exitCode stays -1, so a later call waits again.
    exitCode = waitFor(pid, timeout);
    return exitCode;
}

int ServiceProcess::stop(std::chrono::milliseconds timeout)
{
    // Errors from the request are ignored, since the service may close the socket while shutting
    // down; the reply wait and the exit wait can together take twice timeout.
    if (running()) {
        try {
            Connection c(port_);
            c.send("GET /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            c.readAll(timeout);
        } catch (const std::exception&) {
        }
    }
    return waitExit(timeout);
}

long ServiceProcess::residentKiB() const
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // Reads the VmRSS line of /proc/<pid>/status, e.g. "VmRSS:   10240 kB" gives 10240, since
        // stol skips the spaces and stops at " kB"; -1 when the line is missing.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

std::string ServiceProcess::stdoutText() const
{
    return readFile(outFile);
}

std::string ServiceProcess::stderrText() const
{
    return readFile(errFile);
}

}  // namespace e2e
