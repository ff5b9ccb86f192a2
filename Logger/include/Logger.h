#pragma once

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>

namespace Common {

// Ordered from most to least severe; the numeric values are part of stored settings.
enum class LogLevel : int { Fatal = 0, Error = 1, Warning = 2, Info = 3, Debug = 4, Trace = 5 };

// Collects one message and hands it to the process-wide logger whenever the stream
// is flushed and when it is destroyed. Never throws into the caller.
class SeverityLogger : public std::ostream {
public:
    class SeverityLoggerBuf : public std::stringbuf {
    public:
        explicit SeverityLoggerBuf(LogLevel level) : level_(level) {}

    protected:
        int sync() override;

    private:
        LogLevel level_;
    };

    explicit SeverityLogger(LogLevel level);
    ~SeverityLogger() override;

    SeverityLogger(const SeverityLogger&) = delete;
    SeverityLogger& operator=(const SeverityLogger&) = delete;

private:
    SeverityLoggerBuf buf_;
};

// Replaces the filter: records at least as severe as `level` pass.
void setLogLevel(LogLevel level);

// "fatal", "error", "warning", "info", "debug" name their level; anything else is Trace.
LogLevel logLevelFromName(const std::string& name);

// Cheap check used by KORVO_LOG so that filtered records cost no formatting.
bool isLogLevelEnabled(LogLevel level);

// Home folder + "/.Tova/logs".
std::filesystem::path logDirectory();
std::filesystem::path logFilePath(const std::string& name);

// Removes every sink: the current file is closed with its closing text. Later records are dropped.
void shutdownLogging();

namespace detail {
constexpr const char* sourceBaseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}
}  // namespace detail

}  // namespace Common

// KORVO_LOG(Info) << "text"; writes "<file>:<line>> text" at the given level.
#define KORVO_LOG(level)                                                          \
    if (!::Common::isLogLevelEnabled(::Common::LogLevel::level)) {                \
    } else                                                                        \
        ::Common::SeverityLogger(::Common::LogLevel::level)                       \
            << ([]() consteval { return ::Common::detail::sourceBaseName(__FILE__); }()) << ':' << __LINE__ << "> "
