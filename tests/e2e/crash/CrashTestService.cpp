// The service with one more route, GET /crash/null, that dereferences null on the request thread: the
// crash-dump tests need a real fault inside a named function of the running service. Built for the
// tests only; the shipped service has no such route.

#include <memory>

#include "HttpRequest.h"
#include "IHttpServiceConnectionHandler.h"
#include "MiniDump.h"
#include "ServiceEntry.h"

namespace {

Common::MiniDump crashDump;

[[gnu::noinline]] void crashTestNullDereference()
{
    volatile int* volatile target = nullptr;
    *target = 1;
}

class CrashOnRequest : public Common::IHttpServiceConnectionHandler {
public:
    bool accepts(const std::string& method, const std::string& destination) override
    {
        return method == "GET" && destination == "/crash/null";
    }
    void createRequestHandler(const Common::HttpRequest&, std::shared_ptr<Common::IHttpConnection>) override
    {
        crashTestNullDereference();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    return Common::runService(argc, argv, crashDump, {std::make_shared<CrashOnRequest>()});
}
