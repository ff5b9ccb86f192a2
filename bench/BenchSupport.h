#pragma once

// Helpers of the benchmarks that watch a process's memory and wait for a state to be reached.

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace bench {

// Kibibytes of a line of /proc/<process>/status ("VmRSS", "VmHWM"); -1 when it has none.
inline long statusKiB(const std::string& name, const std::string& process = "self")
{
    std::ifstream status("/proc/" + process + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

// Asks `condition` every `interval` until it holds (true) or `timeout` has passed (false).
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds interval,
                    std::chrono::seconds timeout = std::chrono::seconds(600))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace bench
