#pragma once

namespace Common {

// The system model as the backend sees it: something to tell when the backend goes away.
class ISystemLayer {
public:
    virtual ~ISystemLayer() = default;
    virtual void shutdown() = 0;
};

}  // namespace Common
