#pragma once

#include <memory>

#include "IDeviceInstanceHandle.h"

namespace DeviceLayer {

// First in, first out, without duplicates.
class IDeviceInstanceUpdateQueue {
public:
    class IListener {
    public:
        virtual void onUpdateQueued() = 0;
        virtual ~IListener() = default;
    };

    // Ignores a handle equal to one already queued; tells the listener otherwise.
    virtual void push(std::shared_ptr<Common::IDeviceInstanceHandle> handle) = 0;
    virtual bool isEmpty() = 0;
    // The front handle, or an empty reference.
    virtual std::shared_ptr<Common::IDeviceInstanceHandle> pop() = 0;
    virtual void setListener(std::weak_ptr<IListener> listener) = 0;

    virtual ~IDeviceInstanceUpdateQueue() = default;
};

}  // namespace DeviceLayer
