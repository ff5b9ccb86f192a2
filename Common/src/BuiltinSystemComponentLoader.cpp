#include "BuiltinSystemComponentLoader.h"

namespace Common {

BuiltinSystemComponentLoader::BuiltinSystemComponentLoader(std::shared_ptr<ISystemComponent> component)
    : component(std::move(component))
{
}

std::weak_ptr<ISystemComponent> BuiltinSystemComponentLoader::load()
{
    return component;
}

void BuiltinSystemComponentLoader::unload(std::shared_ptr<ISystemComponent> component)
{
    // The component belongs to the backend; only the caller's reference goes.
    component.reset();
}

}  // namespace Common
