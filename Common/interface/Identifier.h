#pragma once

#include <boost/uuid/uuid.hpp>

namespace Common {

// Devices, device instances and event streams are named by 16-byte RFC 4122 identifiers,
// compared and ordered bytewise.
using Identifier = boost::uuids::uuid;

}  // namespace Common
