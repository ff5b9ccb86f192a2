#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Common {

// A named component whose settings are part of a stored project. Components are owned through
// shared references to their concrete classes, hence no virtual destructor.
class ISystemComponent {
public:
    // Also the name its loader is registered under.
    virtual std::string getName() = 0;
    virtual std::vector<std::uint8_t> storeSettings() = 0;
    virtual void restoreSettings(const std::vector<std::uint8_t>& settings) = 0;
    // Taken from every loaded component before a recall ...
    virtual std::vector<std::uint8_t> preserveState() = 0;
    // ... and handed back to the components loaded by it.
    virtual void restoreState(const std::vector<std::uint8_t>& state) = 0;
    virtual void onRecallCompleted() = 0;

protected:
    ~ISystemComponent() = default;
};

}  // namespace Common
