#pragma once

#include <mutex>

namespace Common {

class IProjectDataProvider;

// A component that keeps a model of the whole system beside the project manager (the user interface's
// frames). Every store and recall of the system, and every change of its component settings, runs
// with its model lock held, and recalls go through it so that its model follows them.
class IProjectModelKeeper {
public:
    // The model lock; taken before any lock of the project manager.
    virtual std::unique_lock<std::mutex> lockModel() = 0;
    // With the model lock held: the model lets go of what the recall replaces, the project manager
    // recalls (its ProjectStoreRecallException passes unchanged), and the model follows the result.
    virtual void recallProject(IProjectDataProvider& provider) = 0;
    // The same for the project manager's return to the state kept after the first recall.
    virtual void resetProject() = 0;

protected:
    ~IProjectModelKeeper() = default;
};

}  // namespace Common
