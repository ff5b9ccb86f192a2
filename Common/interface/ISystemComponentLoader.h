#pragma once

#include <memory>

#include "ISystemComponent.h"

namespace Common {

// Creates a named component on demand. The loader keeps the only strong reference to what it
// creates, so a component lives exactly as long as its loader lets it.
class ISystemComponentLoader {
public:
    virtual std::weak_ptr<ISystemComponent> load() = 0;
    virtual void unload(std::shared_ptr<ISystemComponent> component) = 0;

protected:
    ~ISystemComponentLoader() = default;
};

}  // namespace Common
