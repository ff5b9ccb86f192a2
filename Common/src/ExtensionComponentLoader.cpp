#include "ExtensionComponentLoader.h"

#include "Logger.h"

namespace Common {

ExtensionComponentLoader::ExtensionComponentLoader(Factory factory, Release release)
    : factory(std::move(factory)), release(std::move(release))
{
}

std::weak_ptr<ISystemComponent> ExtensionComponentLoader::load()
{
    std::lock_guard<std::mutex> lock(mutex);
    auto created = factory();  // a failing entry leaves the current extension in place
    // A second load without an unload replaces the extension; the old one must not keep running.
    releaseCurrent();
    extension = created;
    return std::shared_ptr<ISystemComponent>(created);
}

void ExtensionComponentLoader::unload(std::shared_ptr<ISystemComponent>)
{
    std::lock_guard<std::mutex> lock(mutex);
    releaseCurrent();
}

std::shared_ptr<IExtension> ExtensionComponentLoader::getExtension()
{
    std::lock_guard<std::mutex> lock(mutex);
    return extension;
}

void ExtensionComponentLoader::releaseCurrent()
{
    if (!extension) return;
    auto current = std::move(extension);
    current->shutdown();
    release(current);
}

}  // namespace Common
