/*
 * Implements the declared logging interface on top of Boost.Log. The first use of the global
 * logger installs a rotating text-file sink in the log directory. Each SeverityLogger collects
 * text in its string buffer, and on sync it opens a Boost record with the mapped severity and
 * pushes the text. Sync happens on flush and on destruction. setLogLevel sets both the Boost core
 * filter and an atomic rank, which isLogLevelEnabled reads so that KORVO_LOG can skip formatting
 * without querying the core. shutdownLogging closes the current file by removing all sinks and
 * then disables the core.
 */
#include "Logger.h"

#include <atomic>
#include <cstdlib>
#include <system_error>

#include <boost/core/null_deleter.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace keywords = boost::log::keywords;
namespace expr = boost::log::expressions;
using Severity = boost::log::trivial::severity_level;

namespace Common {
namespace {

// Mirrors the core filter as the lowest severity rank that passes; 0 (trace) until a level is set.
std::atomic<int> minimumRank{0};

// The Boost order is reversed (trace 0 up to fatal 5), so LogLevel::Trace (5) maps to rank 0 and
// LogLevel::Fatal (0) to rank 5.
Severity toSeverity(LogLevel level)
{
    switch (level) {
    case LogLevel::Fatal: return boost::log::trivial::fatal;
    case LogLevel::Error: return boost::log::trivial::error;
    case LogLevel::Warning: return boost::log::trivial::warning;
    case LogLevel::Info: return boost::log::trivial::info;
    case LogLevel::Debug: return boost::log::trivial::debug;
    case LogLevel::Trace: return boost::log::trivial::trace;
    }
    // Reached only for a value outside the enumerators; mapping it to fatal means it passes any
    // filter.
    return boost::log::trivial::fatal;
}

void installFileSink()
{
    const auto dir = logDirectory();
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, and ec is not
    // inspected.
    std::filesystem::create_directories(dir, ec);

    auto core = logging::core::get();
    // The formatter below reads the "timestamp" attribute registered here.
    core->add_global_attribute("timestamp", logging::attributes::local_clock());

    // The pattern adds the date, time and a counter to each file name, and a new file starts after
    // 1048576 bytes (1 MiB).
    auto backend = boost::make_shared<sinks::text_file_backend>(
        keywords::file_name = (dir / "tova-%Y%m%d-%H%M%S-%f.log").string(),
        keywords::rotation_size = 1048576,
        keywords::auto_flush = true,
        // A message that ends with a line break keeps it; the record's own line break follows.
        keywords::auto_newline_mode = sinks::auto_newline_mode::always_insert);
    // These markers are written each time a file is opened or closed, rotation included.
    backend->set_open_handler([](std::ostream& out) { out << "+++ Start +++\n"; });
    backend->set_close_handler([](std::ostream& out) { out << "--- Stop ---\n"; });
    // Rotated files are collected in the same folder. The oldest are removed once they exceed
    // 16777216 bytes (16 MiB) in total or free space falls below 104960000 bytes.
    backend->set_file_collector(sinks::file::make_collector(
        keywords::target = dir.string(),
        keywords::max_size = 16777216,
        keywords::min_free_space = 104960000));
    // Files from earlier runs are registered with the collector, so they count towards the same
    // limits.
    backend->scan_for_files(sinks::file::scan_all, true);

    using FileSink = sinks::synchronous_sink<sinks::text_file_backend>;
    auto sink = boost::make_shared<FileSink>(backend);
    // Produces lines such as "14:03:27.123456 [info] text".
    sink->set_formatter(expr::stream
                        << expr::format_date_time<boost::posix_time::ptime>("timestamp", "%H:%M:%S.%f")
                        << " [" << boost::log::trivial::severity << "] " << expr::smessage);
    core->add_sink(sink);
}

}  // namespace

// Boost.Log keeps global loggers in a process-wide registry, so the sink is installed once even
// when this code is linked into more than one module.
BOOST_LOG_INLINE_GLOBAL_LOGGER_INIT(KorvoGlobalLogger, boost::log::sources::severity_logger_mt<Severity>)
{
    // Runs only when the global logger is first obtained.
    installFileSink();
    return boost::log::sources::severity_logger_mt<Severity>();
}

int SeverityLogger::SeverityLoggerBuf::sync()
{
    try {
        auto& logger = KorvoGlobalLogger::get();
        // open_record yields an empty record when the core filter rejects the severity, and then
        // nothing is pushed.
        if (auto record = logger.open_record(keywords::severity = toSeverity(level_))) {
            logging::record_ostream out(record);
            out << str();
            out.flush();
            logger.push_record(std::move(record));
        }
        // Clearing the buffer prevents a later flush or the destructor from sending the same text
        // again.
        str(std::string());
    } catch (const std::exception&) {
        // Logging never throws into the caller.
    }
    // Returns 0 even after a failure, so the stream never sets badbit.
    return 0;
}

// The base class receives a null buffer because buf_ is built after it; the buffer is attached in
// the body.
SeverityLogger::SeverityLogger(LogLevel level) : std::ostream(nullptr), buf_(level)
{
    rdbuf(&buf_);
}

SeverityLogger::~SeverityLogger()
{
    // Emits whatever text was written since the last flush, so a KORVO_LOG statement needs no
    // explicit flush.
    buf_.pubsync();
}

void setLogLevel(LogLevel level)
{
    const Severity severity = toSeverity(level);
    // For example, Info maps to rank 2, so info, warning, error and fatal records pass.
    logging::core::get()->set_filter(boost::log::trivial::severity >= severity);
    // Stores the same rank for isLogLevelEnabled, so the macro and the core filter agree.
    minimumRank.store(static_cast<int>(severity), std::memory_order_relaxed);
}

LogLevel logLevelFromName(const std::string& name)
{
    // The comparison is exact and case-sensitive, so "Info" yields Trace.
    if (name == "fatal") return LogLevel::Fatal;
    if (name == "error") return LogLevel::Error;
    if (name == "warning") return LogLevel::Warning;
    if (name == "info") return LogLevel::Info;
    if (name == "debug") return LogLevel::Debug;
    return LogLevel::Trace;
}

bool isLogLevelEnabled(LogLevel level)
{
    // For example, after setLogLevel(Warning) the stored rank is 3, and Debug (rank 1) is
    // disabled.
    return static_cast<int>(toSeverity(level)) >= minimumRank.load(std::memory_order_relaxed);
}

std::filesystem::path logDirectory()
{
    std::string home;
    // HOME takes precedence, then USERPROFILE, then HOMEDRIVE followed by HOMEPATH, which need
    // both to be set; otherwise the current directory is used.
    if (const char* h = std::getenv("HOME")) {
        home = h;
    } else if (const char* profile = std::getenv("USERPROFILE")) {
        home = profile;
    } else if (const char* drive = std::getenv("HOMEDRIVE"), *path = std::getenv("HOMEPATH"); drive && path) {
        home = std::string(drive) + path;
    } else {
        home = ".";
    }
    return std::filesystem::path(home + "/" + ".Tova" + "/" + "logs");
}

std::filesystem::path logFilePath(const std::string& name)
{
    return logDirectory() / name;
}

void shutdownLogging()
{
    auto core = logging::core::get();
    // Removing the file sink closes its file, which writes the close handler's text.
    core->remove_all_sinks();
    // Without sinks Boost.Log would fall back to a console sink; there is none in this service.
    core->set_logging_enabled(false);
}

}  // namespace Common
