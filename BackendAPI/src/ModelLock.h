#pragma once

#include <memory>
#include <mutex>

#include "IProjectModelKeeper.h"

namespace Common {
class IProjectManager;
}

namespace BackendAPI {

// Stores, recalls and changes of components run with the model lock of the component that keeps a model
// of the system (the user interface's layer), if there is one; recalls go through it while it is loaded.
class ModelLock {
public:
    explicit ModelLock(Common::IProjectManager& projects);
    // Null when no loaded component keeps a model (its lock may still be held).
    Common::IProjectModelKeeper* keeper() const { return keeper_.get(); }

private:
    std::shared_ptr<Common::IProjectModelKeeper> keeper_;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace BackendAPI
