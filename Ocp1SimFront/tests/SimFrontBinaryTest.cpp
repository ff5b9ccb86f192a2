// The executable as a script uses it: started with a settings file, it prints a manifest line per
// device, serves each on its port, and ends cleanly on SIGTERM.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SimFrontTestSupport.h"

// The parent's environment, copied into the child below.
extern char** environ;

using namespace SimFrontTest;

namespace {

// A temporary folder that serves as the process's home (its log goes there) and holds its files.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "simfront-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so it needs the writable buffer from
        // pattern.data().
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchFolder()
    {
        // The error_code overload keeps cleanup from throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The manifest lines printed so far, once at least `count` are there.
std::vector<nlohmann::json> manifest(const std::filesystem::path& out, std::size_t count)
{
    std::vector<nlohmann::json> lines;
    eventually([&] {
        // The file is re-read from the start on each attempt, so earlier results are dropped.
        lines.clear();
        std::ifstream file(out);
        std::string line;
        while (std::getline(file, line)) {
            // getline sets eof on a last line without a newline, so good() is false and that line
            // is skipped until its newline has been written.
            if (!line.empty() && file.good()) lines.push_back(nlohmann::json::parse(line));
        }
        return lines.size() >= count;
    });
    return lines;
}

std::optional<int> exitStatus(pid_t pid, std::chrono::milliseconds within)
{
    std::optional<int> status;
    eventually(
        [&] {
            int raw = 0;
            // With WNOHANG, waitpid returns 0 while the child runs; the status is kept only once
            // it returns this pid.
            if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
            status = raw;
            return true;
        },
        within);
    return status;
}

}  // namespace

TEST(SimFrontBinary, PrintsAManifestLinePerDeviceServesThemAndStopsOnSigterm)
{
    ScratchFolder scratch;
    const auto settings = scratch.path() / "settings.json";
    const auto out = scratch.path() / "out.txt";
    std::ofstream(settings) << fleet().dump();

    std::string binary = OCP1_SIMFRONT_BINARY;
    std::string settingsArgument = settings.string();
    std::vector<char*> argv{binary.data(), settingsArgument.data(), nullptr};
    // HOME points at the scratch folder and the parent's own HOME is left out; every other
    // variable is passed on unchanged.
    std::vector<std::string> environment{"HOME=" + scratch.path().string()};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).rfind("HOME=", 0) != 0) environment.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout, descriptor 1, goes to out.txt, which manifest polls.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    const auto lines = manifest(out, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["serial"], kP8);
    EXPECT_EQ(lines[0]["model"], "KA-P8");
    EXPECT_EQ(lines[1]["serial"], kLite);
    EXPECT_EQ(lines[1]["model"], "KA-X4 Lite");
    EXPECT_NE(lines[0]["port"], lines[1]["port"]);

    {
        boost::asio::io_context io;
        auto work = boost::asio::make_work_guard(io);
        std::thread ioThread([&] { io.run(); });
        for (const auto& line : lines) {
            Controller controller(io);
            // A true result from connect counts as a failure here.
            if (controller.connect(line["port"].get<std::uint16_t>())) {
                ADD_FAILURE() << "cannot connect to " << line.dump();
                continue;
            }
            // Method 3.3 on the device manager answers one string, which must equal the serial in
            // the manifest line.
            EXPECT_EQ(results(controller.call(OCAModel::DeviceManagerONo, {3, 3}), {Ocp1::ValueType::String}),
                      std::vector<Ocp1::PropertyValue>{line["serial"].get<std::string>()});
        }
        work.reset();
        ioThread.join();
    }

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const auto status = exitStatus(pid, kPatience);
    // If the child has not exited within kPatience, it is killed and reaped so that no process is
    // left behind.
    if (!status) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "the front did not stop on SIGTERM";
    }
    // Exiting by signal rather than by returning from main fails here.
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}
