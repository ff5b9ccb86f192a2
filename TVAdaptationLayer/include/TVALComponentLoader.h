#pragma once

#include <memory>
#include <mutex>

#include "ISystemComponentLoader.h"
#include "TVAdaptationLayer.h"

namespace TVAL {

// Creates the adaptation layer on the first load and hands out that same object ever after: unloading
// only lets go of the reference passed in, so the user interface's state outlives a project that
// does not name the layer.
class TVALComponentLoader final : public Common::ISystemComponentLoader {
public:
    explicit TVALComponentLoader(TVAdaptationLayer::Services services);

    std::weak_ptr<Common::ISystemComponent> load() override;
    void unload(std::shared_ptr<Common::ISystemComponent> component) override;

    // Empty until the first load.
    std::shared_ptr<TVAdaptationLayer> getComponent();

private:
    TVAdaptationLayer::Services services;
    std::mutex mutex;
    std::shared_ptr<TVAdaptationLayer> layer;  // guarded by mutex
};

}  // namespace TVAL
