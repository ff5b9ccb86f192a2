#pragma once

#include <memory>
#include <mutex>

#include "IProjectModelKeeper.h"

namespace Common {
class IProjectManager;
}

namespace BackendAPI {

// Stores, recalls and changes of components run with the model lock of the loaded component that keeps
// a model of the system (the user interface's layer), if there is one; recalls go through it.
class ModelLock {
public:
    explicit ModelLock(Common::IProjectManager& projects);
    // Null when no loaded component keeps a model.
    Common::IProjectModelKeeper* keeper() const { return keeper_.get(); }

private:
    std::shared_ptr<Common::IProjectModelKeeper> keeper_;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace BackendAPI
