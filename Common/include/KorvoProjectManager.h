#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IProjectManager.h"
#include "KorvoXMLProjectDataWriter.h"
#include "ProjectHistoryStack.h"
#include "RequestResult.h"

namespace Common {

class ComponentRegistry;
class IKorvoBackend;

// Stores the project as package XML and recalls packages into the components and devices of the
// backend; the components themselves are kept by a registry of their loaders.
//
// Lock order: recallMutex, then the component registry's (recursive: components may look each
// other up from inside the calls made under it), then device locks; headerMutex is a leaf.
class KorvoProjectManager : public IProjectManager {
public:
    static constexpr const char* PackageNamespace = KorvoXMLProjectDataWriter::PackageNamespace;

    // `backend` owns this manager and outlives it.
    explicit KorvoProjectManager(IKorvoBackend& backend);
    ~KorvoProjectManager() override;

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
    void setModelKeeper(std::weak_ptr<IProjectModelKeeper> keeper) override;
    std::shared_ptr<IProjectModelKeeper> getModelKeeper() override;

    // Unloads every loaded device extension through its loader; errors are logged, not thrown.
    void unloadExtensions();

    // Headers of a package download. Control characters are dropped from the file name and '"' and
    // '\' become '_', so that a client-chosen project name cannot break out of the header.
    static HttpHeaders makeAttachmentHeaders(const std::string& fileName);

private:
    struct ProjectHeader {
        std::string name = "Untitled";
        std::string description = "No description";
        std::string owner = "Unset";
        std::int64_t timestamp = 0;  // seconds since the epoch
        std::string version = "0.0.0";
    };

    // recallMutex held; the history is left alone.
    void recallLocked(IProjectDataProvider& provider);
    std::vector<std::uint8_t> storeLocked();
    template <typename T>
    T headerField(T ProjectHeader::*field);

    IKorvoBackend& backend;

    mutable std::mutex headerMutex;
    ProjectHeader header;  // guarded by headerMutex

    ProjectHistoryStack history;  // synchronised by itself

    std::mutex recallMutex;

    // Its own mutex: the keeper is looked up before the model lock, which comes before recallMutex.
    std::mutex keeperMutex;
    std::weak_ptr<IProjectModelKeeper> modelKeeper;  // guarded by keeperMutex
    const std::unique_ptr<ComponentRegistry> components;  // synchronised by itself
};

}  // namespace Common
