#pragma once

// A system component and the loader that makes it, standing in for the ones a project names.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ByteText.h"
#include "ExtensionException.h"
#include "ISystemComponent.h"
#include "ISystemComponentLoader.h"

namespace KorvoTest {

// A component that remembers what it was given. `fail...` make the named call throw.
class FakeComponent final : public Common::ISystemComponent {
public:
    explicit FakeComponent(std::string name, std::vector<std::uint8_t> settings = {})
        : name(std::move(name)), settings(std::move(settings))
    {
    }

    std::string getName() override { return name; }
    std::vector<std::uint8_t> storeSettings() override
    {
        if (failStore) throw Common::ExtensionException("store refused");
        return settings;
    }
    void restoreSettings(const std::vector<std::uint8_t>& data) override
    {
        if (failRestore) throw Common::ExtensionException("settings refused");
        settings = data;
        ++restores;
    }
    std::vector<std::uint8_t> preserveState() override { return bytes("state of " + name); }
    void restoreState(const std::vector<std::uint8_t>& state) override { restoredStates.push_back(text(state)); }
    void onRecallCompleted() override
    {
        if (failRecallCompleted) throw Common::ExtensionException("completion refused");
        ++recallsCompleted;
    }

    std::string name;
    std::vector<std::uint8_t> settings;
    int restores = 0;
    int recallsCompleted = 0;
    std::vector<std::string> restoredStates;
    bool failStore = false;
    bool failRestore = false;
    bool failRecallCompleted = false;
};

// Creates its component on the first load and keeps it until unload; `create` may be replaced.
template <typename Component>
class FakeLoader final : public Common::ISystemComponentLoader {
public:
    explicit FakeLoader(std::function<std::shared_ptr<Component>()> create) : create(std::move(create)) {}

    std::weak_ptr<Common::ISystemComponent> load() override
    {
        ++loads;
        if (!component) component = create();
        return std::static_pointer_cast<Common::ISystemComponent>(component);
    }
    void unload(std::shared_ptr<Common::ISystemComponent>) override
    {
        ++unloads;
        component.reset();
    }

    std::function<std::shared_ptr<Component>()> create;
    std::shared_ptr<Component> component;
    int loads = 0;
    int unloads = 0;
};

}  // namespace KorvoTest
