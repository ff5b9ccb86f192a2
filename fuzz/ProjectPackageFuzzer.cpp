// Package bytes through the package reader and a whole recall into a live backend. The reader may
// fail only with ProjectStoreRecallException, a missing element or attribute, or an identifier that is
// not a UUID; a recall may also fail with another standard exception that a component raises for
// settings it cannot read (the device layer's JSON errors), never crash.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/property_tree/exceptions.hpp>

#include "BackendComposition.h"
#include "DeviceLayerImpl.h"
#include "FakeExtension.h"
#include "FakeSystemComponent.h"
#include "IProjectManager.h"
#include "KorvoBackend.h"
#include "KorvoXMLProjectDataProvider.h"
#include "Logger.h"
#include "OperationMode.h"
#include "ProjectStoreRecallException.h"

namespace {

// Never destroyed: at exit the logger it writes to may already be gone.
std::shared_ptr<Common::KorvoBackend> backend()
{
    static const auto* instance = new std::shared_ptr<Common::KorvoBackend>([] {
        const auto home = std::filesystem::temp_directory_path() / ("korvo-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        Common::setLogLevel(Common::LogLevel::Fatal);
        auto created = Common::createServiceBackend();
        using namespace KorvoTest;
        auto* manager = created->getProjectManager();
        manager->registerComponentLoader(
            "alpha", std::make_shared<FakeLoader<FakeComponent>>([] { return std::make_shared<FakeComponent>("alpha"); }));
        manager->registerComponentLoader(
            "fakeext", std::make_shared<FakeLoader<FakeExtension>>([] { return std::make_shared<FakeExtension>(); }));
        return created;
    }());
    return *instance;
}

Common::IProjectManager& projectManager()
{
    return *backend()->getProjectManager();
}

DeviceLayer::DeviceLayerImpl& deviceLayer()
{
    return dynamic_cast<DeviceLayer::DeviceLayerImpl&>(*backend()->getDeviceLayer());
}

// Everything the reader offers; it may fail only in the ways named above.
template <typename F>
void tolerated(F&& read)
{
    try {
        read();
    } catch (const Common::ProjectStoreRecallException&) {
    } catch (const boost::property_tree::ptree_bad_path&) {
    } catch (const std::invalid_argument&) {
    }
}

void readAll(const std::vector<std::uint8_t>& bytes)
{
    tolerated([&] {
        Common::KorvoXMLProjectDataProvider provider(bytes);
        tolerated([&] { provider.getHeader(); });
        tolerated([&] {
            for (const auto& name : provider.getComponentNames()) provider.getComponentSettings(name);
        });
        for (const auto& device : provider.getDevices()) provider.getDeviceSettings(device);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    readAll(bytes);
    auto& manager = projectManager();
    bool recalled = false;
    try {
        Common::KorvoXMLProjectDataProvider provider(bytes);
        manager.recall(provider);
        recalled = true;
    } catch (const Common::ProjectStoreRecallException&) {
    } catch (const std::exception&) {
        // A component's own settings error (the device layer's JSON errors).
    }
    // Whatever happened, the recall gave the initialization lock back.
    if (deviceLayer().getOperationMode() != DeviceLayer::OperationMode::Normal) __builtin_trap();
    if (recalled) {
        // What was recalled stores, and the stored package recalls again.
        Common::KorvoXMLProjectDataProvider again(manager.store());
        manager.recall(again);
    }
    return 0;
}
