/*
 * Manager base over IOcaRoot that adds nothing; only subclasses construct it.
 */
#pragma once

#include "IOcaRoot.h"

namespace OCAModel {

class IOcaManager : public IOcaRoot {
protected:
    using IOcaRoot::IOcaRoot;
};

}  // namespace OCAModel
