#pragma once

// Settings of the simulated amplifiers' extension for tests: the amplifiers present on the network,
// with a fast clock and without drift, so that values stay as a test sets them.

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace SimulationSettings {

// One amplifier: serial (also its descriptor), model and any further members ("values", "online", ...).
inline nlohmann::json amplifier(const std::string& serial, const std::string& model,
                                nlohmann::json extra = nlohmann::json::object())
{
    nlohmann::json entry = {{"serial", serial}, {"model", model}};
    entry.update(extra);
    return entry;
}

// `amplifiers` present while the extension discovers on `network`.
inline nlohmann::json settings(nlohmann::json amplifiers, const std::string& network = "127.0.0.1")
{
    return {{"network", network},
            {"simulation", {{"time_scale", 0.01}, {"drift", false}, {"amplifiers", std::move(amplifiers)}}}};
}

}  // namespace SimulationSettings
