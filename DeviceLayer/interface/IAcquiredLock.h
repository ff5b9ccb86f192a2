#pragma once

namespace Common {

// Releasing the last reference releases the lock.
class IAcquiredLock {
public:
    virtual ~IAcquiredLock() = default;
};

}  // namespace Common
