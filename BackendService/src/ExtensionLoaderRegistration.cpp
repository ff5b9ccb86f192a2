#include "ExtensionLoaderRegistration.h"

#include <memory>

#include "ExtensionComponentLoader.h"
#include "IProjectManager.h"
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

}  // namespace Common
