#pragma once

// Helpers of the benchmarks that watch a process's memory and wait for a state to be reached.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

inline double milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The value at fraction p (0.5: the median) of the sorted values; 0 for none.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

// "median … ms, p99 … ms (n samples)".
inline std::string figures(const std::vector<double>& ms)
{
    return "median " + std::to_string(percentile(ms, 0.5)) + " ms, p99 " + std::to_string(percentile(ms, 0.99)) +
           " ms (" + std::to_string(ms.size()) + " samples)";
}

}  // namespace bench
