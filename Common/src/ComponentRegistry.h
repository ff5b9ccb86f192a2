#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ISystemComponent.h"
#include "ISystemComponentLoader.h"

namespace Common {

// The component loaders by name and the components loaded through them, in load order. Loaders own
// their components; the registry holds them weakly and lists only those still alive.
//
// Lockable: hold it across several calls that must see one state. The mutex is recursive because
// components may look each other up from inside the calls made under it.
class ComponentRegistry {
public:
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

    // Inserts, or replaces the loader registered under `name`.
    void registerLoader(const std::string& name, std::shared_ptr<ISystemComponentLoader> loader);
    // The loaded component of that name, else the one its loader loads now; ProjectStoreRecallException
    // (ComponentError) when there is none.
    std::shared_ptr<ISystemComponent> get(const std::string& name);
    // In load order.
    std::vector<std::shared_ptr<ISystemComponent>> loaded();
    std::vector<std::string> loadedNames();

    // Through the component's loader: ProjectStoreRecallException (ComponentError) when none of that
    // name is loaded, std::runtime_error when it has no loader.
    void unload(const std::string& name);
    // Unloads every loaded component and forgets them all.
    void unloadAll();
    // Unloads every loaded device extension; failures are logged, not thrown.
    void unloadExtensions();
    // Forgets the loaded components without unloading them.
    void forgetLoaded();

private:
    // mutex held.
    void unload(const std::shared_ptr<ISystemComponent>& component);

    std::recursive_mutex mutex;
    std::vector<std::weak_ptr<ISystemComponent>> loadedComponents;                    // guarded by mutex
    std::unordered_map<std::string, std::shared_ptr<ISystemComponentLoader>> loaders;  // guarded by mutex
};

}  // namespace Common
