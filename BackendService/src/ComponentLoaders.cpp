/*
 * Registers component loaders with the backend's project manager: the adaptation layer's loader,
 * whose services reach the project manager, the device layer and the subscription manager, and the
 * device extension loader under "vesk".
 */
#include "ComponentLoaders.h"

#include "ExtensionComponentLoader.h"
#include "IDeviceLayer.h"
#include "IProjectManager.h"
#include "KorvoBackend.h"
#include "TVALComponentLoader.h"
#include "VeskExtension.h"

namespace Common {

void registerExtensionLoader(IProjectManager& projectManager)
{
    auto loader = std::make_shared<ExtensionComponentLoader>(
        [] { return VeskExtension::Instance(); },
        [](std::shared_ptr<IExtension> extension) {
            // The library owns nothing beyond the object; letting go of it is the release.
            extension.reset();
        });
    projectManager.registerComponentLoader("vesk", loader);
}

std::shared_ptr<TVAL::TVALComponentLoader> registerComponentLoaders(KorvoBackend& backend)
{
    auto& projectManager = *backend.getProjectManager();
    // The lambdas hold the backend and project manager by reference, so both must outlive the
    // returned loader.
    auto adaptationLayer = std::make_shared<TVAL::TVALComponentLoader>(TVAL::TVAdaptationLayer::Services{
        [&projectManager]() -> IProjectManager& { return projectManager; },
        [&backend]() -> IDeviceLayer& { return *backend.getDeviceLayer(); },
        [] { return std::weak_ptr<ISubscriptionManager>(currentSubscriptionManager()); }});
    projectManager.registerComponentLoader(TVAL::TVAdaptationLayer::ComponentName, adaptationLayer);
    registerExtensionLoader(projectManager);
    return adaptationLayer;
}

}  // namespace Common
