#pragma once

// Helpers of the benchmarks that drive the built service over HTTP.

#include <chrono>
#include <stdexcept>
#include <string>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "BenchSupport.h"
#include "E2EClient.h"

namespace bench {

inline double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Mebibytes of a line of /proc/<pid>/status ("VmRSS", "VmHWM").
inline double statusMiB(pid_t pid, const std::string& name)
{
    return statusKiB(name, std::to_string(pid)) / 1024.0;
}

// The JSON answer of a GET that must succeed.
inline nlohmann::json getJson(unsigned short port, const std::string& target)
{
    const auto r = e2e::request(port, "GET", target);
    if (r.status != 200) throw std::runtime_error("GET " + target + " answered " + std::to_string(r.status));
    return nlohmann::json::parse(r.body);
}

}  // namespace bench
