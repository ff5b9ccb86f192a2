#include "ModelCatalog.h"

namespace VeskExtension {

const std::vector<ModelInfo>& ModelCatalog::models()
{
    // Table order and numbers are those of the user interface's model map. Features vary so that
    // every model-dependent branch above (fuse, flexi mode, bridge, load pilot) meets both cases.
    //                                  name          no  ch  bel    rpm    rpmSens bridge lp    gain  fw
    static const std::vector<ModelInfo> table = {
        {"KA-408", 6, 4, false, true, false, true, true, 32.0f, 3},
        {"KA-416", 7, 4, true, true, false, true, true, 35.0f, 3},
        {"KA-432", 8, 4, true, true, false, true, true, 38.0f, 3},
        {"KA-204", 5, 2, false, false, false, true, false, 29.0f, 2},
        {"KA-108", 4, 1, false, false, false, false, false, 32.0f, 2},
        {"KA-104", 3, 1, false, false, false, false, false, 29.0f, 2},
        {"KA-X4", 1, 4, true, false, false, true, true, 32.0f, 4},
        {"KA-D2", 2, 2, false, false, false, true, true, 29.0f, 4},
        {"KA-X4 Lite", 1, 4, false, false, true, false, false, 29.0f, 4},
        {"KA-X4 Pro", 1, 4, true, true, false, true, true, 35.0f, 4},
        {"KA-M4", 9, 4, false, false, false, false, true, 26.0f, 5},
        {"KA-M8", 10, 8, false, false, false, true, true, 26.0f, 5},
        {"KA-P4", 11, 4, true, true, false, false, true, 35.0f, 5},
        {"KA-P8", 12, 8, true, true, false, true, true, 35.0f, 5},
    };
    return table;
}

const ModelInfo* ModelCatalog::find(const std::string& name)
{
    for (const auto& model : models()) {
        if (model.name == name) return &model;
    }
    return nullptr;
}

std::vector<OCAModel::OcaVersion> ModelCatalog::defaultFirmware(const ModelInfo& model, std::uint32_t serialNumber)
{
    // Components 6 (main) and 10 (DSP) must share their major version for the device to be
    // compatible; 7 is the control protocol revision, 11 the hardware serial.
    return {
        {1, 4, 2, 1, "Bootloader"},
        {model.firmwareMajor, 2, 17, 6, "Main"},
        {2, 1, 0, 7, "DICO"},
        {model.firmwareMajor, 2, 9, 10, "DSP"},
        {serialNumber, 0, 0, 11, "Serial"},
    };
}

}  // namespace VeskExtension
