#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace e2e {

// Path of the built service binary (set by CMake).
std::string serviceBinary();

// The project template the service ships with.
inline const std::string defaultTemplate = KORVO_SOURCE_DIR "/share/templates/default.korvo";

// The default template without its devices, written into `folder`: the layers load, no device is
// managed, and the amplifiers present are the extension's. Returns the file's path.
std::string templateWithoutDevices(const std::filesystem::path& folder);
// The same, with these settings (a JSON document) for the "vesk" component; written as vesk.korvo.
std::string templateWithVeskSettings(const std::filesystem::path& folder, const std::string& settings);

struct ExitResult {
    int code = -1;
    std::string out;
    std::string err;
};

// A temporary folder used as HOME; removed on destruction.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::filesystem::path& path() const { return home; }
    std::filesystem::path logDirectory() const { return home / ".Tova" / "logs"; }

private:
    std::filesystem::path home;
};

// Runs the binary to its end (help, version, start-up errors); kills it after the timeout.
ExitResult runToExit(const std::vector<std::string>& args, const std::filesystem::path& home,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The service running in the background on 127.0.0.1. The constructor returns once the port accepts
// connections; the destructor stops it (GET /stop, then SIGKILL after a grace period).
class ServiceProcess {
public:
    // Extra arguments follow "127.0.0.1"; without "-p" the service picks a free port and prints it.
    // Environment variables mapped to nothing are removed. `binary` is the program to start.
    explicit ServiceProcess(const std::vector<std::string>& extraArgs = {},
                            std::map<std::string, std::optional<std::string>> extraEnv = {},
                            const std::string& binary = serviceBinary());
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    unsigned short port() const { return port_; }
    const TempHome& home() const { return home_; }
    std::string stdoutText() const;
    std::string stderrText() const;
    // Sends GET /stop and waits for the exit code (-1 on time-out).
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool running();
    pid_t processId() const { return pid; }
    // The process's resident size in kibibytes (VmRSS); -1 once it is gone.
    long residentKiB() const;
    // Waits for the process to end by itself: its exit code, 128 + the signal that ended it, or -1 on time-out.
    int waitExit(std::chrono::milliseconds timeout);

private:

    TempHome home_;
    std::filesystem::path outFile, errFile;
    pid_t pid = -1;
    int exitCode = -1;
    unsigned short port_ = 0;
};

}  // namespace e2e
