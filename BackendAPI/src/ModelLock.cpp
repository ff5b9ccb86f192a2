#include "ModelLock.h"

#include "IProjectManager.h"

namespace BackendAPI {

ModelLock::ModelLock(Common::IProjectManager& projects)
{
    // The keeper is known even while a recall of its own has taken it out of the loaded components;
    // waiting for its lock here lets that recall finish before this one starts.
    auto keeper = projects.getModelKeeper();
    if (!keeper) return;
    lock_ = keeper->lockModel();
    for (const auto& name : projects.getLoadedComponentNames()) {
        const auto component = std::dynamic_pointer_cast<Common::IProjectModelKeeper>(projects.getComponent(name));
        if (component == keeper) {
            keeper_ = std::move(keeper);
            return;
        }
    }
}

}  // namespace BackendAPI
