#pragma once

#include <memory>
#include <vector>

#include "IHttpServiceConnectionHandler.h"

namespace Common {

class MiniDump;

// What the process's entry does: installs the crash handlers of `crashDump` first, then runs the
// service to its end and closes the log. `firstHandlers` are asked before the service's own
// connection handlers. Returns the exit code.
int runService(int argc, char** argv, MiniDump& crashDump,
               std::vector<std::shared_ptr<IHttpServiceConnectionHandler>> firstHandlers = {});

}  // namespace Common
