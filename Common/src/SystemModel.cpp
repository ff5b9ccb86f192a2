#include "SystemModel.h"

namespace SystemLayer {

void SystemModel::shutdown() {}

}  // namespace SystemLayer
