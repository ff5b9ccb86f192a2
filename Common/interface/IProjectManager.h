#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IProjectDataProvider.h"
#include "IProjectModelKeeper.h"
#include "ISystemComponent.h"
#include "ISystemComponentLoader.h"

namespace Common {

// Owns the component loaders and the loaded components; stores the current project as a package
// and recalls one, keeping the state after the first recall as history.
class IProjectManager {
public:
    virtual ~IProjectManager() = default;

    // Forgets the loaded components without unloading them.
    virtual void releaseComponents() = 0;
    // Inserts, or replaces the loader registered under `name`.
    virtual void registerComponentLoader(const std::string& name, std::shared_ptr<ISystemComponentLoader> loader) = 0;
    // Loads the component through its loader when it is not loaded yet.
    virtual std::shared_ptr<ISystemComponent> getComponent(const std::string& name) = 0;
    virtual void unloadComponent(const std::string& name) = 0;
    // In load order.
    virtual std::vector<std::string> getLoadedComponentNames() = 0;
    // The package XML.
    virtual std::vector<std::uint8_t> store() = 0;
    virtual void recall(IProjectDataProvider& provider) = 0;
    // Recalls the state kept after the first recall.
    virtual void restoreFromHistory() = 0;
    virtual void setName(const std::string& name) = 0;
    virtual std::string getName() = 0;
    virtual std::string getDescription() = 0;
    virtual std::string getOwner() = 0;
    // Seconds since 1970-01-01 UTC.
    virtual std::int64_t getTimestamp() = 0;
    virtual std::string getVersion() = 0;
    // name + "_v" + version + ".xml"
    virtual std::string getFileName() = 0;
    // The component that keeps a model of the whole system, set once by its loader when it first loads
    // it. It stays known while a recall takes it out of the loaded components for a moment, so that
    // every store and recall can wait for its model lock. Held weakly.
    virtual void setModelKeeper(std::weak_ptr<IProjectModelKeeper> keeper) = 0;
    virtual std::shared_ptr<IProjectModelKeeper> getModelKeeper() = 0;
};

}  // namespace Common
