#pragma once

#include <array>

namespace OCAModel {

// The frequencies, in hertz, of the points of an IOcaVeskImpedanceSweepDataSensor reading: the
// amplifiers measure at these, one point each, in this order. Stored sweeps keep only resistances and
// phases; readers put them back on this grid.
inline constexpr std::array<float, 148> VeskImpedanceSweepFrequencies = {
    21, 22, 23, 24, 25, 26, 27, 28, 30, 31, 33, 34, 36, 38, 39,
    41, 43, 45, 47, 49, 52, 53, 56, 59, 62, 65, 68, 70, 74, 77,
    81, 84, 89, 93, 98, 102, 107, 112, 117, 122, 128, 134, 141, 147, 154,
    161, 169, 176, 185, 193, 216, 225, 244, 253, 263, 272, 281, 300, 309, 328,
    338, 356, 375, 394, 413, 431, 450, 469, 488, 516, 534, 563, 591, 619, 647,
    675, 703, 741, 769, 806, 844, 891, 928, 975, 1022, 1069, 1116, 1172, 1219, 1275,
    1341, 1406, 1472, 1538, 1613, 1688, 1763, 1847, 1931, 2156, 2250, 2438, 2531, 2625, 2719,
    2813, 3000, 3094, 3281, 3375, 3563, 3750, 3938, 4125, 4313, 4500, 4688, 4875, 5156, 5344,
    5625, 5906, 6188, 6469, 6750, 7031, 7406, 7688, 8063, 8438, 8906, 9281, 9750, 10219, 10688,
    11156, 11719, 12188, 12750, 13406, 14063, 14719, 15375, 16125, 16875, 17625, 18469, 19313};

}  // namespace OCAModel
