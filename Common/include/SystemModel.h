#pragma once

#include "ISystemLayer.h"

namespace SystemLayer {

// Holds nothing yet; it exists so that the backend's shutdown sequence has a place for it.
class SystemModel : public Common::ISystemLayer {
public:
    void shutdown() override;
};

}  // namespace SystemLayer
