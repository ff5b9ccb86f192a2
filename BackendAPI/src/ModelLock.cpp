#include "ModelLock.h"

#include "IProjectManager.h"

namespace BackendAPI {

ModelLock::ModelLock(Common::IProjectManager& projects)
{
    for (const auto& name : projects.getLoadedComponentNames()) {
        keeper_ = std::dynamic_pointer_cast<Common::IProjectModelKeeper>(projects.getComponent(name));
        if (keeper_) {
            lock_ = keeper_->lockModel();
            return;
        }
    }
}

}  // namespace BackendAPI
