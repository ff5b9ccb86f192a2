#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "IExtension.h"
#include "ISystemComponentLoader.h"

namespace Common {

// Loads the device extension through the library's entry. Each load creates a new extension
// object; the one it replaces, like the one unloaded, is shut down (its threads joined) before
// it is handed to the release function, so no extension thread outlives its loader's hold.
class ExtensionComponentLoader final : public ISystemComponentLoader {
public:
    using Factory = std::function<std::shared_ptr<IExtension>()>;
    using Release = std::function<void(std::shared_ptr<IExtension>)>;

    ExtensionComponentLoader(Factory factory, Release release);

    std::weak_ptr<ISystemComponent> load() override;
    // Shuts the current extension down and releases it; `component` is not consulted.
    void unload(std::shared_ptr<ISystemComponent> component) override;

    std::shared_ptr<IExtension> getExtension();

private:
    void releaseCurrent();  // mutex held

    Factory factory;
    Release release;
    std::mutex mutex;
    std::shared_ptr<IExtension> extension;  // guarded by mutex
};

}  // namespace Common
