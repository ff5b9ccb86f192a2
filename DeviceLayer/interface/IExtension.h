#pragma once

#include <stdexcept>
#include <string>

#include "ExtensionException.h"
#include "IDeviceComponent.h"

namespace Common {

// Implemented by the device extension library, which derives from it across the library
// boundary: everything here stays inline and of default visibility.
class IExtension : public IDeviceComponent {
public:
    class ExtensionInitializationException : public std::runtime_error {
    public:
        ExtensionInitializationException() : std::runtime_error("Extension initialization failed.") {}
        explicit ExtensionInitializationException(const std::string& message) : std::runtime_error(message) {}
    };

    virtual ~IExtension() = default;
    // Called by the loader before the extension is released; ends the extension's own threads.
    virtual void shutdown() = 0;
};

}  // namespace Common
