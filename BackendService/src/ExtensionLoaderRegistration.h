#pragma once

namespace Common {

class IProjectManager;

// Registers the loader of the device extension library under the component name "vesk".
void registerExtensionLoader(IProjectManager& projectManager);

}  // namespace Common
