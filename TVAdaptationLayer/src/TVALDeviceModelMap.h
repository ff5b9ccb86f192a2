#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace TVAL {

// The model names the amplifiers report and the model numbers the user interface knows them by.
// Numbers 1 to 12; three names share number 1; 0 stands for a model not in the table.
class TVALDeviceModelMap {
public:
    class TVALDeviceModelMapNotFoundException : public std::exception {};

    // The number of the first row with exactly this name, 0 when there is none.
    static std::int32_t getModelNumber(const std::string& name);
    // `name` when the table knows it; otherwise the name of the first row with `number`.
    // TVALDeviceModelMapNotFoundException when neither is in the table.
    static std::string getModelName(std::int32_t number, const std::string& name);
};

}  // namespace TVAL
