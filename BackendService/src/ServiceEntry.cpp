#include "ServiceEntry.h"

#include <csignal>
#include <utility>

#include "HttpServiceApp.h"
#include "Logger.h"
#include "MiniDump.h"

namespace Common {

int runService(int argc, char** argv, MiniDump& crashDump,
               std::vector<std::shared_ptr<IHttpServiceConnectionHandler>> firstHandlers)
{
    crashDump.install();
    // A client that leaves mid-response must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    int code = 0;
    {
        HttpServiceApp app(std::move(firstHandlers));
        code = app.run(argc, argv);
    }
    // Only now: until the app is gone, threads of the backend (discovery, workers) may still log.
    shutdownLogging();
    return code;
}

}  // namespace Common
