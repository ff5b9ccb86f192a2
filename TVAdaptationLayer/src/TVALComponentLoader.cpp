/*
 * Builds the adaptation layer on the first load, makes it the project manager's model keeper, and
 * then hands that same instance to later load and getComponent calls under one mutex.
 */
#include "TVALComponentLoader.h"

#include "IProjectManager.h"

namespace TVAL {

TVALComponentLoader::TVALComponentLoader(TVAdaptationLayer::Services services) : services(std::move(services)) {}

std::weak_ptr<Common::ISystemComponent> TVALComponentLoader::load()
{
    std::lock_guard guard(mutex);
    if (!layer) {
        layer = std::make_shared<TVAdaptationLayer>(services);
        services.projectManager().setModelKeeper(layer);
    }
    return layer;
}

// Does nothing, so the loader keeps its pointer and the layer stays alive.
void TVALComponentLoader::unload(std::shared_ptr<Common::ISystemComponent>) {}

std::shared_ptr<TVAdaptationLayer> TVALComponentLoader::getComponent()
{
    std::lock_guard guard(mutex);
    return layer;
}

}  // namespace TVAL
