#pragma once

// Finding the crash reports a process left in a log folder, for the tests of crash dumps.

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CrashTest {

// The files in `folder` named like a crash report; none when the folder does not exist.
inline std::vector<std::filesystem::path> crashReports(const std::filesystem::path& folder)
{
    static const std::regex name(R"(TovaCrashReport-.*)");
    std::vector<std::filesystem::path> reports;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (std::regex_match(entry.path().filename().string(), name)) reports.push_back(entry.path());
    }
    return reports;
}

// The local time a report's name carries, when the name has the exact form
// "TovaCrashReport-YYYYMMDDTHHMMSS.dmp".
inline std::optional<std::time_t> reportTime(const std::string& fileName)
{
    static const std::regex form(R"(TovaCrashReport-(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})\.dmp)");
    std::smatch m;
    if (!std::regex_match(fileName, m, form)) return std::nullopt;
    std::tm local{};
    local.tm_year = std::stoi(m[1]) - 1900;
    local.tm_mon = std::stoi(m[2]) - 1;
    local.tm_mday = std::stoi(m[3]);
    local.tm_hour = std::stoi(m[4]);
    local.tm_min = std::stoi(m[5]);
    local.tm_sec = std::stoi(m[6]);
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// The one report in `folder`, checked: its name carries a time from `started` to now, its mode is 0600.
// Empty (and a failure) unless there is exactly one.
inline std::filesystem::path expectOneReport(const std::filesystem::path& folder, std::time_t started)
{
    const auto reports = crashReports(folder);
    if (reports.size() != 1) {
        ADD_FAILURE() << reports.size() << " crash reports in " << folder;
        return {};
    }
    const auto time = reportTime(reports[0].filename().string());
    EXPECT_TRUE(time.has_value()) << reports[0];
    if (time) {
        EXPECT_GE(*time, started);
        EXPECT_LE(*time, std::time(nullptr));
    }
    struct stat status {};
    EXPECT_EQ(::stat(reports[0].c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << reports[0];
    return reports[0];
}

}  // namespace CrashTest
