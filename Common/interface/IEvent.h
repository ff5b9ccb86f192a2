#pragma once

#include <string>

#include "IJSONObject.h"

namespace Common {

// Events are created as shared objects; receivers get weak references.
class IEvent : public IJSONObject {
public:
    virtual std::string getName() const = 0;
};

}  // namespace Common
