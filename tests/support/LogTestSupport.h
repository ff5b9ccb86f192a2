#pragma once

// Test support shared by the test programs of several folders: log records of a test program go to a
// temporary HOME of its own, and tests read them back.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace LogTest {

// Register once per test program with ::testing::AddGlobalTestEnvironment.
class TempLogHome : public ::testing::Environment {
public:
    explicit TempLogHome(std::string prefix) : prefix(std::move(prefix)) {}

    void SetUp() override
    {
        home = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    // Every line of every log file, files in name (= opening time) order.
    static std::vector<std::string> logLines()
    {
        std::vector<std::string> lines;
        std::set<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(home / ".Tova" / "logs", ec)) files.insert(entry.path());
        for (const auto& file : files) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }

    static int countLines(const std::string& needle)
    {
        int count = 0;
        for (const auto& line : logLines()) count += line.find(needle) != std::string::npos ? 1 : 0;
        return count;
    }

    static inline std::filesystem::path home;

private:
    std::string prefix;
};

// Counts log records that contain a text, written since its construction.
class LogCounter {
public:
    LogCounter() : skip(TempLogHome::logLines().size()) {}
    int count(const std::string& needle) const
    {
        const auto lines = TempLogHome::logLines();
        int found = 0;
        for (std::size_t i = skip; i < lines.size(); ++i) found += lines[i].find(needle) != std::string::npos ? 1 : 0;
        return found;
    }

private:
    std::size_t skip;
};

// Waits until `condition` holds; false after `timeout`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(20000))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace LogTest
