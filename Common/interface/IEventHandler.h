#pragma once

#include <memory>

#include "IEvent.h"

namespace Common {

// Emitters and registries hold handlers weakly and skip those that are gone.
class IEventHandler {
public:
    virtual void handleEvent(std::weak_ptr<IEvent> event) = 0;

    virtual ~IEventHandler() = default;
};

}  // namespace Common
