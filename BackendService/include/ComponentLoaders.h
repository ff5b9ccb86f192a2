#pragma once

#include <memory>

namespace TVAL {
class TVALComponentLoader;
}

namespace Common {

class IProjectManager;
class KorvoBackend;

// Registers the loader of the device extension library under the component name "vesk".
void registerExtensionLoader(IProjectManager& projectManager);

// Registers the loaders of the process's components, the user interface's adaptation layer first,
// then the device extension. Returns the adaptation layer's loader, which tells whether the layer
// was ever loaded. The backend outlives the layer (its project manager owns the loader).
std::shared_ptr<TVAL::TVALComponentLoader> registerComponentLoaders(KorvoBackend& backend);

}  // namespace Common
