#pragma once

#include <memory>

namespace Common {

class KorvoBackend;

// The backend as the service runs it: the device layer, the native API, and JSON renderings of
// devices that reach the device layer through the backend. The process's composition root.
std::shared_ptr<KorvoBackend> createServiceBackend();

}  // namespace Common
