// Requests through every route of the native API against a live backend with the simulated fleet of
// the default template. Input: one byte choosing the method, the target up to the first line feed, the
// body after it. In both "@dN" stands for the N-th known device and "@iN" for an instance of it,
// so the fuzzer reaches the routes behind real identifiers without guessing UUIDs.
// A route may throw a standard exception (the request handler answers 400/500 for it); it must never
// crash, leave the device layer outside normal operation, or answer a GET with a body that is neither
// JSON nor the package XML (a component's settings route answers the component's own settings text,
// whatever its form).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "BackendComposition.h"
#include "DeviceLayerImpl.h"
#include "ComponentLoaders.h"
#include "IBackendAPI.h"
#include "IEventHandler.h"
#include "IProjectManager.h"
#include "KorvoBackend.h"
#include "KorvoXMLProjectDataProvider.h"
#include "Logger.h"
#include "OperationMode.h"
#include "ParsedUrl.h"

namespace {

class DiscardingStream : public Common::IEventHandler {
public:
    void handleEvent(std::weak_ptr<Common::IEvent>) override {}
};

struct Fixture {
    std::shared_ptr<Common::KorvoBackend> backend;
    std::vector<std::uint8_t> defaultPackage;
    std::shared_ptr<DiscardingStream> stream = std::make_shared<DiscardingStream>();
    std::vector<std::string> devices;    // as the fleet was when the fuzzer started
    std::vector<std::string> instances;  // one per entry of `devices`
};

std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    std::fclose(file);
    return bytes;
}

nlohmann::json getJson(Common::IBackendAPI& api, const std::string& target)
{
    const auto result = api.handleGet(target);
    return result.status == 0 ? nlohmann::json::parse(result.body) : nlohmann::json::array();
}

void recallDefault(Fixture& f)
{
    Common::KorvoXMLProjectDataProvider provider(f.defaultPackage);
    f.backend->getProjectManager()->recall(provider);
}

Fixture& fixture();

// At exit the backend ends (its device layer's workers and the extension's threads joined) before the
// statics those threads use go: the extension's model tables and the logger. Exit handlers run in
// the reverse order of registration, so the logger is built before this handler is registered.
void releaseBackendAtExit()
{
    { Common::SeverityLogger build(Common::LogLevel::Trace); }  // below the level set: writes nothing
    std::atexit([] { fixture().backend.reset(); });
}

// Never destroyed; its backend is released at exit.
Fixture& fixture()
{
    static auto* instance = [] {
        const auto home = std::filesystem::temp_directory_path() / ("korvo-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        Common::setLogLevel(Common::LogLevel::Fatal);
        auto* f = new Fixture;
        f->backend = Common::createServiceBackend();
        Common::registerExtensionLoader(*f->backend->getProjectManager());
        f->defaultPackage = readFile(std::filesystem::path(KORVO_SOURCE_DIR) / "share/templates/default.korvo");
        recallDefault(*f);
        auto& api = *f->backend->getAPI();
        // The recalled devices are offline until their amplifiers have been found again.
        for (int i = 0; i < 400; ++i) {
            const auto list = getJson(api, "/api/v1/devices");
            if (!list.empty() && std::all_of(list.begin(), list.end(), [](auto& d) { return d["State"] == "insync"; }))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        for (const auto& device : getJson(api, "/api/v1/devices")) {
            const auto id = device["UUID"].get<std::string>();
            const auto instances = getJson(api, "/api/v1/devices/" + id + "/instances");
            f->devices.push_back(id);
            f->instances.push_back(instances.empty() ? id : instances[0]["UUID"].get<std::string>());
        }
        if (f->devices.empty()) std::abort();  // the fixture itself is broken
        releaseBackendAtExit();
        return f;
    }();
    return *instance;
}

// GET api/v1/components/{name}/settings hands out the component's settings bytes as they are: the
// device layer's are empty, an extension's may be any text.
bool answersRawSettings(const std::string& target)
{
    const auto s = Common::parseUrl(target).pathSegments;
    return s.size() == 5 && s[0] == "api" && s[1] == "v1" && s[2] == "components" && s[4] == "settings";
}

std::string expand(const std::string& text, const Fixture& f)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '@' && i + 2 < text.size() && (text[i + 1] == 'd' || text[i + 1] == 'i') && text[i + 2] >= '0' &&
            text[i + 2] <= '9') {
            const auto& list = text[i + 1] == 'd' ? f.devices : f.instances;
            out += list[static_cast<std::size_t>(text[i + 2] - '0') % list.size()];
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& f = fixture();
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto lineEnd = input.find('\n');
    const std::string target = expand(input.substr(0, lineEnd), f);
    const std::string body = lineEnd == std::string::npos ? std::string() : expand(input.substr(lineEnd + 1), f);

    auto& api = *f.backend->getAPI();
    const int method = data[0] % 6;
    Common::RequestResult result;
    try {
        switch (method) {
        case 0: result = api.handleGet(target); break;
        case 1: result = api.handlePut(target, body); break;
        case 2: result = api.handlePost(target, body); break;
        case 3: result = api.handleDelete(target); break;
        case 4: result = api.handleSubscribe(target, body, f.stream); break;
        default: result = api.handleUnsubscribe(target, body, f.stream); break;
        }
    } catch (const std::exception&) {
        result.status = -1;  // answered 400/500 by the request handler
    }
    if (method == 0 && result.status == 0 && result.body.rfind("<?xml", 0) != 0 && !answersRawSettings(target) &&
        !nlohmann::json::accept(result.body))
        __builtin_trap();
    // Whatever happened, a recall gave the initialization lock back.
    auto& layer = dynamic_cast<DeviceLayer::DeviceLayerImpl&>(*f.backend->getDeviceLayer());
    if (layer.getOperationMode() != DeviceLayer::OperationMode::Normal) __builtin_trap();

    // Inputs that unload the fleet or take the network offline would leave later inputs nothing to
    // reach; the default project comes back whenever that happened.
    if (method != 0 && f.backend->getProjectManager()->getLoadedComponentNames().size() < 2) {
        try {
            recallDefault(f);
        } catch (const std::exception&) {
            __builtin_trap();  // the shipped template must always recall
        }
    }
    return 0;
}
