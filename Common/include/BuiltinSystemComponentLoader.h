#pragma once

#include <memory>

#include "ISystemComponentLoader.h"

namespace Common {

// Hands out a component that exists for the backend's whole life (the device layer); unloading
// it only lets go of the reference passed in.
class BuiltinSystemComponentLoader final : public ISystemComponentLoader {
public:
    explicit BuiltinSystemComponentLoader(std::shared_ptr<ISystemComponent> component);

    std::weak_ptr<ISystemComponent> load() override;
    void unload(std::shared_ptr<ISystemComponent> component) override;

private:
    std::shared_ptr<ISystemComponent> component;  // set once at construction
};

}  // namespace Common
