/*
 * Maps between model names and model numbers using one fixed table, searched linearly in order, so
 * for a number shared by several rows the first of them wins.
 */
#include "TVALDeviceModelMap.h"

#include <algorithm>
#include <vector>

namespace TVAL {
namespace {

struct Model {
    std::string name;
    std::int32_t number;
};

// In table order: where numbers repeat, the first row is the one a number alone names.
const std::vector<Model>& models()
{
    // Built on first use; initialising a function-local static is thread-safe in C++11 and later.
    static const std::vector<Model> table = {
        {"KA-408", 6}, {"KA-416", 7},     {"KA-432", 8},    {"KA-204", 5}, {"KA-108", 4},
        {"KA-104", 3}, {"KA-X4", 1},      {"KA-D2", 2},     {"KA-X4 Lite", 1}, {"KA-X4 Pro", 1},
        {"KA-M4", 9},  {"KA-M8", 10},     {"KA-P4", 11},    {"KA-P8", 12},
    };
    return table;
}

}  // namespace

std::int32_t TVALDeviceModelMap::getModelNumber(const std::string& name)
{
    const auto& table = models();
    const auto it = std::find_if(table.begin(), table.end(), [&](const Model& m) { return m.name == name; });
    // Matching is exact, so an empty name or one differing in case gives 0.
    return it == table.end() ? 0 : it->number;
}

std::string TVALDeviceModelMap::getModelName(std::int32_t number, const std::string& name)
{
    const auto& table = models();
    // A known name wins even when the number disagrees with it: a listed name passed with 5 comes
    // back unchanged.
    if (std::any_of(table.begin(), table.end(), [&](const Model& m) { return m.name == name; })) return name;
    // Otherwise 1 returns the name of the first row numbered 1, which is the seventh row.
    const auto it = std::find_if(table.begin(), table.end(), [&](const Model& m) { return m.number == number; });
    if (it == table.end()) throw TVALDeviceModelMapNotFoundException();
    return it->name;
}

}  // namespace TVAL
