#pragma once

#include <memory>
#include <string>
#include <vector>

#include "IHttpServiceConnectionHandler.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace boost::program_options {
class options_description;
}

namespace TVAL {
class TVAdaptationLayer;
class TVALComponentLoader;
}  // namespace TVAL

namespace Common {

class KorvoBackend;

// The life of the service: command line, banner, backend start-up, then the HTTP service on the
// calling thread until it is stopped. Start-up failures end in one of four error categories, exit 1.
class HttpServiceApp {
public:
    // `firstHandlers` are asked before the service's own connection handlers.
    explicit HttpServiceApp(std::vector<std::shared_ptr<IHttpServiceConnectionHandler>> firstHandlers = {});
    ~HttpServiceApp();
    int run(int argc, char** argv);

private:
    bool parseCommandLine(int argc, char** argv);
    void printUsage(const boost::program_options::options_description& options);
    void startBackend();
    void configureDeviceNetwork(const std::string& address);
    void runHttpService();
    // The adaptation layer when start-up loaded it, else null.
    std::shared_ptr<TVAL::TVAdaptationLayer> loadedAdaptationLayer();

    std::string deviceNetwork = "0.0.0.0";
    std::string httpNetwork = "0.0.0.0";
    std::string httpPort;
    // Declared before the backend, so it goes after it: connections that the backend's event streams
    // still hold close their sockets on a live io_context, and no event arrives once it is gone.
    std::unique_ptr<boost::asio::io_context> ioContext;
    std::shared_ptr<KorvoBackend> backend;
    std::shared_ptr<TVAL::TVALComponentLoader> adaptationLayerLoader;
    std::string templateProjectFile = "-";
    std::vector<std::shared_ptr<IHttpServiceConnectionHandler>> firstHandlers;
};

}  // namespace Common
