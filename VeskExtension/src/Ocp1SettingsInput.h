#pragma once

#include <nlohmann/json.hpp>

#include "Ocp1Extension.h"

namespace VeskExtension {

// The "ocp1" member of the component's settings (null when absent: every default), validated;
// throws InvalidInput naming the member at fault. Devices are listed as {"host": address, "port": n}
// or as "address:port" ("[v6 address]:port"); addresses are numeric, ports 1 to 65535.
Ocp1Device::Settings parseOcp1Settings(const nlohmann::json& member, std::string network);

}  // namespace VeskExtension
