/*
 * Runs the service from start to finish: run() parses the command line, prints the banner, builds
 * the backend, then blocks while serving HTTP. Each failure class gets its own stderr prefix and
 * exit code 1. The backend is either recalled from a template project file or, without one, set up
 * by giving the device network address to the 'vesk' component. The HTTP service asks the caller's
 * first handlers, then the adaptation layer's API if the template loaded it, then the backend API,
 * and last a default handler. A GET /stop ends the server loop, after which run() returns 0.
 */
#include "HttpServiceApp.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/program_options.hpp>

#include <nlohmann/json.hpp>

#include "BackendComposition.h"
#include "DefaultHttpConnectionHandler.h"
#include "DynamicPort.h"
#include "ComponentLoaders.h"
#include "HttpServer.h"
#include "HttpService.h"
#include "KorvoHttpConnectionHandler.h"
#include "TVALComponentLoader.h"
#include "TVALHttpConnectionHandler.h"
#include "IDeviceComponent.h"
#include "IProjectManager.h"
#include "KorvoBackend.h"
#include "KorvoVersion.h"
#include "KorvoXMLProjectDataProvider.h"
#include "Logger.h"
#include "ProjectStoreRecallException.h"

namespace po = boost::program_options;

namespace Common {
namespace {

// Size of the HTTP server's worker pool; the I/O loop itself runs on the thread that calls run().
constexpr std::size_t httpWorkerThreads = 4;

// Carries the options description so that run() can print the usage text after the message. The
// shared pointer keeps it alive after parseCommandLine has returned.
class BadCommandLineException : public std::runtime_error {
public:
    BadCommandLineException(const std::string& message, std::shared_ptr<const po::options_description> options)
        : std::runtime_error(message), options(std::move(options))
    {
    }
    std::shared_ptr<const po::options_description> options;
};

// Backend start-up failures, printed by run() with the 'Backend-ERROR' prefix.
class InvalidBackendException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Wraps any std::exception from setting up or running the HTTP service; printed as
// 'HttpService-ERROR'.
class FatalHttpServiceException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the user is told of a failed recall: its details, or the whole message when there are none.
std::string recallFailureText(const ProjectStoreRecallException& e)
{
    const auto details = e.details();
    return details.empty() ? e.fullMessage() : details;
}

}  // namespace

HttpServiceApp::HttpServiceApp(std::vector<std::shared_ptr<IHttpServiceConnectionHandler>> firstHandlers)
    : firstHandlers(std::move(firstHandlers))
{
}

HttpServiceApp::~HttpServiceApp()
{
    // Joined here, the backend's threads hold no reference any more: the backend ends on this thread,
    // before the process's exit handlers run.
    if (backend) backend->stop();
}

int HttpServiceApp::run(int argc, char** argv)
{
    // Console code pages are a Windows matter; the process keeps the "C" locale for number formatting.
    try {
        // False after --help or --version, which have already printed their output, so the process
        // exits with 0.
        if (!parseCommandLine(argc, argv)) return 0;
        std::cout << "Korvo Backend Service - " << KORVO_VERSION_TEXT << std::endl;
        std::cout << "Copyright (C) 2026 The KorvoBackendService developers." << std::endl << std::endl;
        startBackend();
        runHttpService();
        return 0;
    } catch (const BadCommandLineException& e) {
        std::cerr << "CommandLine-ERROR: " << e.what() << std::endl;
        printUsage(*e.options);
    } catch (const InvalidBackendException& e) {
        std::cerr << "Backend-ERROR: " << e.what() << std::endl;
    } catch (const FatalHttpServiceException& e) {
        std::cerr << "HttpService-ERROR: " << e.what() << std::endl;
    } catch (const std::runtime_error& e) {
        std::cerr << "ERROR: " << e.what() << std::endl;
    }
    // Reached only after a caught error, so every reported start-up failure exits with 1.
    return 1;
}

bool HttpServiceApp::parseCommandLine(int argc, char** argv)
{
    // '-' means no template project; a --file option overwrites it through the bound value when
    // notify() runs.
    templateProjectFile = "-";
    // Help text wraps at 80 columns and keeps at least 40 columns for each description.
    auto options = std::make_shared<po::options_description>("Options", 80, 40);
    // clang-format off
    options->add_options()
        ("help,h", "Print help.")
        ("httpnetwork,b", po::value<std::string>(&httpNetwork), "Http service interface address")
        ("httpport,p", po::value<std::string>(&httpPort), "Http service port.")
        ("devicenetwork,d", po::value<std::string>(&deviceNetwork),
            "Device Network interface address.\n* If not set, value from --httpnetwork is used.")
        ("version,v", "Print version information and exit.")
        ("file,x", po::value<std::string>(&templateProjectFile),
            "Template Project file to recall from start. Default is to omit.");
    // clang-format on
    po::positional_options_description positional;
    positional.add("httpnetwork", 1).add("httpport", 2);

    po::variables_map vm;
    try {
        po::store(po::command_line_parser(argc, argv).options(*options).positional(positional).run(), vm);
        // notify() writes the parsed values into the bound members. Any parser error becomes a
        // BadCommandLineException that carries the options for the usage text.
        po::notify(vm);
    } catch (const po::error& e) {
        throw BadCommandLineException(e.what(), options);
    }

    // Help is checked before the required httpnetwork, so --help works on its own.
    if (vm.count("help")) {
        printUsage(*options);
        return false;
    }
    if (vm.count("version")) {
        std::cout << KORVO_VERSION_TEXT << std::endl;
        return false;
    }
    if (!vm.count("httpnetwork")) throw BadCommandLineException("No http network specified.", options);
    // The device network defaults to the http address the user gave, not to the member's initial
    // 0.0.0.0.
    if (!vm.count("devicenetwork")) deviceNetwork = httpNetwork;
    if (!vm.count("httpport")) {
        // Without a port, one is looked up for the http address; an empty result means none was
        // found.
        httpPort = findDynamicPort(httpNetwork);
        if (httpPort.empty()) {
            throw BadCommandLineException("No http port specified and unable to locate a dynamic port.", options);
        }
    }
    // The log level is raised only once the command line has been accepted.
    setLogLevel(LogLevel::Debug);
    return true;
}

void HttpServiceApp::printUsage(const po::options_description& options)
{
    std::cout << std::endl
              << "Usage: KorvoBackendService httpnetwork httpport [options]" << std::endl
              << std::endl
              << "Examples:" << std::endl
              << "       KorvoBackendService 192.168.1.1 8080" << std::endl
              << std::endl
              << options << std::endl;
}

void HttpServiceApp::startBackend()
{
    try {
        // The backend is built first, then the component loaders are registered. The adaptation
        // layer's loader is kept so that loadedAdaptationLayer() can fetch its component later.
        backend = createServiceBackend();
        auto& projectManager = *backend->getProjectManager();
        adaptationLayerLoader = registerComponentLoaders(*backend);

        if (templateProjectFile != "-") {
            // Read as bytes; a file that cannot be opened gives empty content, which the recall rejects.
            std::vector<std::uint8_t> content;
            if (std::ifstream file{templateProjectFile, std::ios::binary}) {
                content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            }
            KORVO_LOG(Debug) << "Load Project Template: '" << templateProjectFile << "'... ";
            KorvoXMLProjectDataProvider provider(content);
            // A ProjectStoreRecallException from here is turned into the user-facing text by
            // recallFailureText below.
            projectManager.recall(provider);
            KORVO_LOG(Debug) << "Done." << std::endl;
        } else {
            // Without a template, the 'vesk' component is set up from the command-line device
            // network instead.
            configureDeviceNetwork(deviceNetwork);
        }
    } catch (const InvalidBackendException&) {
        // Rethrown unchanged, so the general std::exception case does not wrap it a second time.
        throw;
    } catch (const ProjectStoreRecallException& e) {
        throw InvalidBackendException(recallFailureText(e));
    } catch (const std::exception& e) {
        throw InvalidBackendException(e.what());
    }
}

void HttpServiceApp::configureDeviceNetwork(const std::string& address)
{
    try {
        // dynamic_cast also gives null for a null pointer, so a component that is missing or not
        // an IDeviceComponent ends in the same error.
        const auto component = backend->getProjectManager()->getComponent("vesk");
        auto* extension = dynamic_cast<IDeviceComponent*>(component.get());
        if (extension == nullptr) throw InvalidBackendException("Component 'vesk' owns no devices.");
        const std::string settings = nlohmann::json{{"network", address}}.dump();
        extension->restoreSettings(std::vector<std::uint8_t>(settings.begin(), settings.end()));
        // Runs after restoreSettings, against the backend's device host, with an empty list.
        extension->restoreDevices(backend->getDeviceComponentHost(), {});
    } catch (const ProjectStoreRecallException& e) {
        throw InvalidBackendException(recallFailureText(e));
    }
}

std::shared_ptr<TVAL::TVAdaptationLayer> HttpServiceApp::loadedAdaptationLayer()
{
    // Null before startBackend has set both the backend and the loader.
    if (!backend || !adaptationLayerLoader) return nullptr;
    const auto loaded = backend->getProjectManager()->getLoadedComponentNames();
    // Returns only a layer that the project manager lists as loaded, so a loader whose component
    // was never loaded yields null.
    if (std::find(loaded.begin(), loaded.end(), TVAL::TVAdaptationLayer::ComponentName) == loaded.end()) return nullptr;
    return adaptationLayerLoader->getComponent();
}

void HttpServiceApp::runHttpService()
{
    try {
        // Concurrency hint 1, since only this thread runs the loop. The io_context is held in the
        // member so that it outlives the backend.
        ioContext = std::make_unique<boost::asio::io_context>(1);
        HttpService service;
        HttpServer server(*ioContext, service, httpWorkerThreads);
        // /stop reaches the server through this handler; the lambda refers to the local server,
        // which lives while run() below blocks.
        service.setStopHandler([&server] { server.stop(); });
        // Handlers are asked in the order they are added, so the caller's come first and the
        // default handler, added last, is asked last.
        for (const auto& handler : firstHandlers) service.addConnectionHandler(handler);
        // The user interface's API is served when its layer was loaded by start-up (the template).
        if (const auto layer = loadedAdaptationLayer()) {
            service.addConnectionHandler(std::make_shared<TVALHttpConnectionHandler>(layer));
        }
        // The raw API pointer is captured once; each request dereferences it through the provider
        // lambda, while this object still holds the backend.
        if (backend && backend->getAPI()) {
            auto* api = backend->getAPI();
            service.addConnectionHandler(
                std::make_shared<KorvoHttpConnectionHandler>([api]() -> IBackendAPI& { return *api; }));
        }
        service.addConnectionHandler(std::make_shared<DefaultHttpConnectionHandler>());

        KORVO_LOG(Info) << "Run HTTP Service.";
        std::cout << "HTTP Service started at 'http://" << httpNetwork << ":" << httpPort << "'" << std::endl;
        // Blocks until stop(); a failure to listen throws and becomes a FatalHttpServiceException
        // below.
        server.run(httpNetwork, httpPort);
    } catch (const std::exception& e) {
        throw FatalHttpServiceException(e.what());
    }
}

}  // namespace Common
