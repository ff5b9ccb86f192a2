#include "ServiceEntry.h"

#include <csignal>
#include <cstdlib>  // defines __GLIBC__ on glibc
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "HttpServiceApp.h"
#include "Logger.h"
#include "MiniDump.h"

namespace Common {

int runService(int argc, char** argv, MiniDump& crashDump,
               std::vector<std::shared_ptr<IHttpServiceConnectionHandler>> firstHandlers)
{
    crashDump.install();
#if defined(__GLIBC__)
    // With an arena per thread, every request worker would keep the memory of the largest document it
    // ever built (a list of thousands of channels); two arenas keep the resident size near what is used.
    ::mallopt(M_ARENA_MAX, 2);
#endif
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
