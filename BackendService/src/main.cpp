#include "MiniDump.h"
#include "ServiceEntry.h"

namespace {
// Static storage: the dump worker is running before main starts.
Common::MiniDump crashDump;
}  // namespace

int main(int argc, char** argv)
{
    return Common::runService(argc, argv, crashDump);
}
