/*
 * Exercises the process-wide service backend from createServiceBackend. KorvoBackend::instance()
 * and the current* accessors reach the same parts while any reference to the backend lives, and
 * throw "No instance." once the last one goes. Destruction and stop() must shut extensions down
 * while the device layer they call still exists. The extension and builtin component loaders
 * differ in how they hand out, replace and release components. WorkingExtension adds a thread that
 * keeps a backend part referenced until shutdown, so the backend can only end after its owner has
 * shut that thread down.
 */
#include "KorvoBackend.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "BackendComposition.h"
#include "BuiltinSystemComponentLoader.h"
#include "DeviceLayerImpl.h"
#include "ExtensionComponentLoader.h"
#include "IProjectManager.h"
#include "ISubscriptionManager.h"
#include "ISystemLayer.h"
#include "OperationMode.h"
#include "FakeExtension.h"
#include "FakeSystemComponent.h"

using namespace KorvoTest;

namespace {

// Runs the call and returns the text of the runtime_error it throws, or "no error" when it returns
// normally, so every accessor's failure can be compared as a string in one loop.
std::string noInstanceError(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// An extension whose thread holds a part of the backend while it works, as a discovery thread does
// while it announces an amplifier.
class WorkingExtension : public FakeExtension {
public:
    WorkingExtension() : FakeExtension("vesk") {}
    ~WorkingExtension() override { shutdown(); }

    // After the base restore, starts a worker holding the current subscription manager, which
    // keeps the backend alive. The caller blocks until the worker sets working, so when this
    // returns that reference is certainly held.
    void restoreDevices(std::weak_ptr<Common::IDeviceComponentHost> host,
                        const std::vector<std::vector<std::uint8_t>>& records) override
    {
        FakeExtension::restoreDevices(host, records);
        std::unique_lock lock(mutex);
        // Passing a default-constructed callable instead leaves the std::thread unjoinable, which
        // skips the join in shutdown.
        worker = std::thread([this, held = Common::currentSubscriptionManager()]() mutable {
            std::unique_lock workerLock(mutex);
            working = true;
            changed.notify_all();
            // The worker drops its reference only once stopping is set, that is, only after
            // shutdown has run on some thread.
            changed.wait(workerLock, [this] { return stopping; });
            held.reset();
        });
        changed.wait(lock, [this] { return working; });
    }

    // Sets stopping and records the calling thread under the mutex, then wakes and joins the
    // worker. The destructor calls it again; the joinable check keeps that second call from
    // joining twice.
    void shutdown() override
    {
        FakeExtension::shutdown();
        {
            std::lock_guard lock(mutex);
            stopping = true;
            shutdownThread = std::this_thread::get_id();
        }
        changed.notify_all();
        if (worker.joinable()) worker.join();
    }

    // Thread that last called shutdown, compared with the test thread after stop().
    std::thread::id shutdownThread;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool working = false;
    bool stopping = false;
    std::thread worker;
};

}  // namespace

TEST(KorvoBackend, ProcessWideInstanceAndAccessorsLiveAsLongAsTheBackend)
{
    auto backend = Common::createServiceBackend();
    // Every accessor must return the same object the backend holds.
    EXPECT_EQ(Common::KorvoBackend::instance(), backend);
    EXPECT_NE(backend->getSystemLayer(), nullptr);
    EXPECT_EQ(Common::currentProjectManager().get(), backend->getProjectManager());
    EXPECT_EQ(Common::currentSubscriptionManager().get(), backend->getSubscriptionManager());

    // The device component host is the device layer itself, seen through another face.
    auto* layer = dynamic_cast<DeviceLayer::DeviceLayerImpl*>(backend->getDeviceLayer().get());
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(dynamic_cast<DeviceLayer::DeviceLayerImpl*>(backend->getDeviceComponentHost().get()), layer);
    EXPECT_EQ(dynamic_cast<DeviceLayer::DeviceLayerImpl*>(Common::currentDeviceComponentHost().get()), layer);
    EXPECT_EQ(dynamic_cast<DeviceLayer::DeviceLayerImpl*>(Common::currentDeviceLayer().get()), layer);
    // Creation leaves the device layer in normal operation.
    EXPECT_EQ(layer->getOperationMode(), DeviceLayer::OperationMode::Normal);

    // A part handed out keeps the backend alive; once the last reference goes, so does the instance.
    auto projectManager = Common::currentProjectManager();
    // Only the backend pointer goes here; the project manager handed out still keeps the instance
    // alive.
    backend.reset();
    EXPECT_NO_THROW(Common::KorvoBackend::instance());
    // This drops the last outside reference, so every accessor in the loop must now throw.
    projectManager.reset();
    for (const auto& call : std::vector<std::function<void()>>{
             [] { Common::KorvoBackend::instance(); }, [] { Common::currentAPI(); },
             [] { Common::currentDeviceLayer(); }, [] { Common::currentSubscriptionManager(); },
             [] { Common::currentProjectManager(); }, [] { Common::currentDeviceComponentHost(); }}) {
        EXPECT_EQ(noInstanceError(call), "No instance.");
    }
}

TEST(KorvoBackend, DestructionShutsTheExtensionDownWhileTheLayersItCallsStillExist)
{
    auto backend = Common::createServiceBackend();
    std::shared_ptr<FakeExtension> extension;
    int released = 0;
    auto loader = std::make_shared<Common::ExtensionComponentLoader>(
        [&] { return extension = std::make_shared<FakeExtension>("vesk"); },
        [&](std::shared_ptr<Common::IExtension>) { ++released; });
    // The extension is loaded through the project manager, and a device is announced so the
    // extension keeps a host pointer to check later.
    backend->getProjectManager()->registerComponentLoader("vesk", loader);
    backend->getProjectManager()->getComponent("vesk");
    extension->restoreDevices(backend->getDeviceComponentHost(), {bytes("amp-1|x")});
    // Destruction must shut the extension down once, while its host exists, and release it once
    // through the loader's callback.
    backend.reset();
    EXPECT_EQ(extension->shutdowns, 1);
    // The device layer (and the subscription manager it reports to, which goes after it) still existed.
    EXPECT_TRUE(extension->hostAliveAtShutdown);
    EXPECT_EQ(released, 1);
    // After release the loader holds no extension.
    EXPECT_EQ(loader->getExtension(), nullptr);
    // ... and the device layer is really gone afterwards.
    EXPECT_TRUE(extension->host.expired());
}

TEST(ComponentLoaders, ASecondExtensionLoadReplacesTheFirstAndShutsItDown)
{
    std::vector<std::shared_ptr<FakeExtension>> created;
    std::vector<std::shared_ptr<Common::IExtension>> released;
    bool entryFails = false;
    Common::ExtensionComponentLoader loader(
        [&] {
            if (entryFails) throw Common::IExtension::ExtensionInitializationException();
            created.push_back(std::make_shared<FakeExtension>("vesk"));
            return created.back();
        },
        [&](std::shared_ptr<Common::IExtension> e) { released.push_back(e); });

    // Each load runs the entry again; the second result replaces the first, which is shut down,
    // while the new one runs.
    const auto first = loader.load().lock();
    const auto second = loader.load().lock();
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(first.get(), static_cast<Common::ISystemComponent*>(created[0].get()));
    EXPECT_EQ(second.get(), static_cast<Common::ISystemComponent*>(created[1].get()));
    EXPECT_NE(first, second);
    EXPECT_EQ(created[0]->shutdowns, 1);
    EXPECT_EQ(created[1]->shutdowns, 0);
    EXPECT_EQ(loader.getExtension(), created[1]);

    // An entry that fails leaves the running extension alone.
    entryFails = true;
    // A throwing entry replaces nothing, so the second extension stays loaded and running.
    EXPECT_THROW(loader.load(), Common::IExtension::ExtensionInitializationException);
    EXPECT_EQ(loader.getExtension(), created[1]);
    EXPECT_EQ(created[1]->shutdowns, 0);

    // Unloading releases the current extension; released holds both extensions in the order they
    // left the loader.
    loader.unload(second);
    EXPECT_EQ(created[1]->shutdowns, 1);
    EXPECT_EQ(released, (std::vector<std::shared_ptr<Common::IExtension>>{created[0], created[1]}));
    EXPECT_EQ(loader.getExtension(), nullptr);
    // Unloading null with nothing loaded releases nothing, so the count stays at two.
    loader.unload(nullptr);  // nothing loaded: nothing to do
    EXPECT_EQ(released.size(), 2u);

}

TEST(ComponentLoaders, TheBuiltinLoaderNeverLetsItsComponentGo)
{
    auto component = std::make_shared<FakeComponent>("DeviceLayerImpl");
    std::weak_ptr<FakeComponent> watch = component;
    // The builtin loader keeps its own reference, so the test's reset does not end the component,
    // and unload does not drop it either.
    Common::BuiltinSystemComponentLoader loader(component);
    component.reset();
    auto loaded = loader.load().lock();
    ASSERT_NE(loaded, nullptr);
    loader.unload(loaded);
    loaded.reset();
    EXPECT_FALSE(watch.expired());
    // Every load returns the very object given to the constructor.
    EXPECT_EQ(loader.load().lock().get(), static_cast<Common::ISystemComponent*>(watch.lock().get()));
}

TEST(KorvoBackend, AStoppedBackendEndsOnItsOwnersThread)
{
    auto backend = Common::createServiceBackend();
    std::shared_ptr<WorkingExtension> extension;
    backend->getProjectManager()->registerComponentLoader(
        "vesk", std::make_shared<Common::ExtensionComponentLoader>(
                    [&] { return extension = std::make_shared<WorkingExtension>(); },
                    [](std::shared_ptr<Common::IExtension>) {}));
    backend->getProjectManager()->getComponent("vesk");
    // Even with no records the worker starts, so another thread now holds the backend.
    extension->restoreDevices(backend->getDeviceComponentHost(), {});

    // The extension's thread holds the backend; stopped first, it no longer does, and the device
    // layer's workers have ended too.
    backend->stop();
    EXPECT_EQ(extension->shutdownThread, std::this_thread::get_id());
    auto* layer = dynamic_cast<DeviceLayer::DeviceLayerImpl*>(backend->getDeviceLayer().get());
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->getOperationMode(), DeviceLayer::OperationMode::Disposing);
    const std::weak_ptr<Common::KorvoBackend> weak = backend;
    // With the worker's reference gone, the test's pointer is the last one, so resetting it ends
    // the backend.
    backend.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(extension->shutdowns, 1);
}
