#include <csignal>

#include "HttpServiceApp.h"
#include "Logger.h"

int main(int argc, char** argv)
{
    // The process-wide crash filter is installed here, before anything else, once crash dumps exist.
    // A client that leaves mid-response must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    int code = 0;
    {
        Common::HttpServiceApp app;
        code = app.run(argc, argv);
    }
    // Only now: until the app is gone, threads of the backend (discovery, workers) may still log.
    Common::shutdownLogging();
    return code;
}
