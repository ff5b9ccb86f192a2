#pragma once

// Log records of a test program go to a temporary HOME of its own; tests read them back.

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

namespace ProjectTest {

class TestHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        home = std::filesystem::temp_directory_path() / ("korvo-common-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    static std::vector<std::string> logLines()
    {
        std::vector<std::string> lines;
        std::set<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(home / ".Tova" / "logs", ec)) {
            files.insert(entry.path());
        }
        for (const auto& file : files) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }

    static inline std::filesystem::path home;
};

// Counts log records that contain a text, written since its construction.
class LogWatch {
public:
    LogWatch() : skip(TestHome::logLines().size()) {}
    int count(const std::string& needle) const
    {
        const auto lines = TestHome::logLines();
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
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace ProjectTest
