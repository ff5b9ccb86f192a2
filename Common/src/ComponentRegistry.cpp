/*
 * Keeps the component loaders by name and a weak, load-ordered list of the components they
 * returned, with every public method under one recursive mutex. get first searches the live listed
 * components and erases expired entries as it goes, and only then asks the loader registered under
 * the requested name. loaded() is the pruning walk that the other methods build on, so the unload
 * variants only ever see live components. Unloading always goes to the loader found by the
 * component's own getName, not by the name it was requested under.
 */
#include "ComponentRegistry.h"

#include <algorithm>
#include <stdexcept>

#include "IExtension.h"
#include "Logger.h"
#include "ProjectStoreRecallException.h"

namespace Common {

using Guard = std::lock_guard<std::recursive_mutex>;

void ComponentRegistry::registerLoader(const std::string& name, std::shared_ptr<ISystemComponentLoader> loader)
{
    Guard guard(mutex);
    // Replacing a loader does not touch components already loaded through the old one; they stay
    // listed while they are alive.
    loaders[name] = std::move(loader);
}

std::shared_ptr<ISystemComponent> ComponentRegistry::get(const std::string& name)
{
    Guard guard(mutex);
    // Expired entries are erased during the lookup, so dead weak references do not pile up in the
    // list.
    for (auto it = loadedComponents.begin(); it != loadedComponents.end();) {
        auto component = it->lock();
        if (!component) {
            it = loadedComponents.erase(it);
            continue;
        }
        if (component->getName() == name) return component;
        ++it;
    }
    const auto loader = loaders.find(name);
    if (loader != loaders.end()) {
        // A loader whose returned reference has already expired is treated like a missing loader
        // and falls through to the exception.
        if (auto component = loader->second->load().lock()) {
            const auto loadedName = component->getName();
            // The check uses the loaded component's own name, which may differ from `name`; a live
            // component already listed under that name is not appended a second time, but it is
            // still returned.
            const bool present = std::any_of(loadedComponents.begin(), loadedComponents.end(), [&](const auto& entry) {
                auto live = entry.lock();
                return live && live->getName() == loadedName;
            });
            if (!present) loadedComponents.push_back(component);
            return component;
        }
    }
    const std::string message = "Unable to load component '" + name + "'.";
    KORVO_LOG(Error) << message;
    throw ProjectStoreRecallException(ProjectStoreRecallException::ComponentError, message);
}

std::vector<std::shared_ptr<ISystemComponent>> ComponentRegistry::loaded()
{
    Guard guard(mutex);
    std::vector<std::shared_ptr<ISystemComponent>> live;
    for (auto it = loadedComponents.begin(); it != loadedComponents.end();) {
        if (auto component = it->lock()) {
            live.push_back(std::move(component));
            ++it;
        } else {
            it = loadedComponents.erase(it);
        }
    }
    return live;
}

std::vector<std::string> ComponentRegistry::loadedNames()
{
    Guard guard(mutex);
    std::vector<std::string> names;
    // loaded() takes the same recursive mutex again, which is allowed because this thread already
    // holds it.
    for (const auto& component : loaded()) names.push_back(component->getName());
    return names;
}

void ComponentRegistry::unload(const std::string& name)
{
    Guard guard(mutex);
    for (const auto& component : loaded()) {
        if (component->getName() == name) {
            // Only the first live component with that name is unloaded.
            unload(component);
            return;
        }
    }
    throw ProjectStoreRecallException(ProjectStoreRecallException::ComponentError, "Component '" + name + "' not found.");
}

void ComponentRegistry::unload(const std::shared_ptr<ISystemComponent>& component)
{
    // The caller holds the mutex.
    const auto loader = loaders.find(component->getName());
    if (loader == loaders.end()) throw std::runtime_error("Component Loader not found.");
    // An unloaded component leaves the list when its last owner lets it go; a loader that keeps its
    // component alive (the device layer's) keeps it listed and stored.
    loader->second->unload(component);
}

void ComponentRegistry::unloadAll()
{
    Guard guard(mutex);
    // An exception from one unload stops the loop, leaving the remaining components loaded and the
    // list uncleared.
    for (const auto& component : loaded()) unload(component);
    // The list is cleared even for components whose loader keeps them alive.
    loadedComponents.clear();
}

void ComponentRegistry::unloadExtensions()
{
    Guard guard(mutex);
    for (const auto& component : loaded()) {
        // Components that are not an IExtension are left loaded.
        if (dynamic_cast<IExtension*>(component.get()) == nullptr) continue;
        // A failure is caught per component, so the remaining extensions are still unloaded.
        try {
            unload(component);
        } catch (const std::exception& e) {
            KORVO_LOG(Error) << "Unloading component '" << component->getName() << "' failed: " << e.what();
        }
    }
}

void ComponentRegistry::forgetLoaded()
{
    Guard guard(mutex);
    // The loaders keep their components alive; a later get asks the loader again and lists
    // whatever it returns.
    loadedComponents.clear();
}

}  // namespace Common
