#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "IProjectManager.h"
#include "ProjectHistoryStack.h"
#include "RequestResult.h"

namespace Common {

class IKorvoBackend;

// Loads and unloads components, stores the project as package XML and recalls packages.
//
// Lock order: recallMutex, then componentMutex (recursive: components may look each other up
// from inside the calls made under it), then device locks; headerMutex is a leaf.
class KorvoProjectManager : public IProjectManager {
public:
    static constexpr const char* PackageNamespace = "urn:korvo:package";

    // `backend` owns this manager and outlives it.
    explicit KorvoProjectManager(IKorvoBackend& backend);

    void releaseComponents() override;
    void registerComponentLoader(const std::string& name, std::shared_ptr<ISystemComponentLoader> loader) override;
    std::shared_ptr<ISystemComponent> getComponent(const std::string& name) override;
    void unloadComponent(const std::string& name) override;
    std::vector<std::string> getLoadedComponentNames() override;
    std::vector<std::uint8_t> store() override;
    void recall(IProjectDataProvider& provider) override;
    // The history entry is given up only once its recall has succeeded.
    void restoreFromHistory() override;
    void setName(const std::string& name) override;
    std::string getName() override;
    std::string getDescription() override;
    std::string getOwner() override;
    std::int64_t getTimestamp() override;
    std::string getVersion() override;
    std::string getFileName() override;

    // Unloads every loaded device extension through its loader; errors are logged, not thrown.
    void unloadExtensions();

    // Headers of a package download. Control characters are dropped from the file name and '"' and
    // '\' become '_', so that a client-chosen project name cannot break out of the header.
    static HttpHeaders makeAttachmentHeaders(const std::string& fileName);

private:
    // recallMutex held; the history is left alone.
    void recallLocked(IProjectDataProvider& provider);
    std::vector<std::uint8_t> storeLocked();
    // componentMutex held by the callers of the helpers below.
    std::shared_ptr<ISystemComponent> getComponentLocked(const std::string& name);
    void unloadComponentLocked(const std::shared_ptr<ISystemComponent>& component);
    void unloadAllLocked();
    std::vector<std::shared_ptr<ISystemComponent>> liveComponentsLocked();

    IKorvoBackend& backend;

    mutable std::mutex headerMutex;
    std::string name = "Untitled";               // guarded by headerMutex
    std::string description = "No description";  // guarded by headerMutex
    std::string owner = "Unset";                 // guarded by headerMutex
    std::int64_t timestamp;                      // guarded by headerMutex
    std::string version = "0.0.0";               // guarded by headerMutex

    ProjectHistoryStack history;  // synchronised by itself

    std::mutex recallMutex;
    std::recursive_mutex componentMutex;
    std::vector<std::weak_ptr<ISystemComponent>> loadedComponents;                            // guarded by componentMutex
    std::unordered_map<std::string, std::shared_ptr<ISystemComponentLoader>> loaders;  // guarded by componentMutex
};

}  // namespace Common
