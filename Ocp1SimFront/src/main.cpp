// ocp1-simfront: serves the simulated amplifiers over OCP.1 on 127.0.0.1 until SIGINT or SIGTERM.
//
//   ocp1-simfront [--base-port N] [--log-level LEVEL] SETTINGS.json
//
// SETTINGS.json holds the "vesk" component's settings ("network", "simulation" with its amplifiers
// and time scale, ...). Each device that comes online prints its manifest line on stdout (see
// manifestLine in SimFront.h): one JSON object per line, flushed at once, so that a script can wait
// for the devices it expects and read their ports.

#include <pthread.h>
#include <signal.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "Logger.h"
#include "SimFront.h"

namespace {

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv)
{
    namespace po = boost::program_options;
    std::string settingsPath;
    unsigned basePort = 0;
    std::string logLevel;
    po::options_description described("Usage: ocp1-simfront [options] SETTINGS.json\nOptions");
    described.add_options()("help,h", "this text")(
        "base-port", po::value(&basePort)->default_value(0),
        "the n-th device announced listens on N + n (0: ports of the system's choosing)")(
        "log-level", po::value(&logLevel)->default_value("info"),
        "fatal, error, warning, info, debug or trace (the log goes to the service's log folder)");
    po::options_description hidden;
    hidden.add_options()("settings", po::value(&settingsPath));
    po::options_description all;
    all.add(described).add(hidden);
    po::positional_options_description positional;
    positional.add("settings", 1);
    try {
        po::variables_map values;
        po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(), values);
        po::notify(values);
        if (values.count("help")) {
            std::cout << described << '\n';
            return 0;
        }
    } catch (const po::error& e) {
        std::cerr << "ocp1-simfront: " << e.what() << '\n' << described << '\n';
        return 2;
    }
    if (settingsPath.empty() || basePort > 65535) {
        std::cerr << "ocp1-simfront: " << (settingsPath.empty() ? "no settings file given" : "--base-port over 65535")
                  << '\n'
                  << described << '\n';
        return 2;
    }
    const auto settings = readFile(settingsPath);
    if (!settings) {
        std::cerr << "ocp1-simfront: cannot read " << settingsPath << '\n';
        return 1;
    }

    // Blocked before any thread starts, so that every thread inherits the mask and the signals wait
    // for sigwait below instead of ending the process in the middle of something.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Common::setLogLevel(Common::logLevelFromName(logLevel));
    // The logger is made on first use: here, before the front's threads would race to make it.
    KORVO_LOG(Info) << "OCP.1 front: starting with " << settingsPath << ".";
    Ocp1SimFront::FrontOptions options;
    options.basePort = static_cast<std::uint16_t>(basePort);
    options.onListening = [](const Ocp1SimFront::DeviceEndpoint& endpoint) {
        std::cout << Ocp1SimFront::manifestLine(endpoint) << std::endl;
    };
    std::unique_ptr<Ocp1SimFront::SimFront> front;
    try {
        front = Ocp1SimFront::SimFront::start(*settings, options);
    } catch (const std::exception& e) {
        std::cerr << "ocp1-simfront: " << e.what() << '\n';
        return 1;
    }

    int received = 0;
    sigwait(&signals, &received);
    KORVO_LOG(Info) << "OCP.1 front: signal " << received << ", stopping.";
    front->stop();
    front.reset();
    Common::shutdownLogging();
    return 0;
}
