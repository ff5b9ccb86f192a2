#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "IProjectDataProvider.h"

namespace TVAL {

// A project saved by the user interface's release 1.3: one XML document under a root element
// "configuration". Everything is converted once, at construction, into what a project recall asks for:
// the layer's component data (the configuration without frames and channels, and the frames as model
// data), the extension's settings, one device per frame and its legacy device record. Every check
// that can fail runs in the constructor, so a refused document never reaches a recall that has
// already torn the running project down.
class TovaXMLProjectDataProvider : public Common::IProjectDataProvider {
public:
    // Deeper element nesting is refused as unparsable: the XML reader recurses per level.
    static constexpr std::size_t MaxNesting = 256;

    explicit TovaXMLProjectDataProvider(const std::string& xml);
    ~TovaXMLProjectDataProvider() override;

    Header getHeader() override;
    std::vector<std::string> getComponentNames() override;
    std::vector<std::uint8_t> getComponentSettings(const std::string& name) override;
    std::vector<DeviceEntry> getDevices() override;
    std::vector<std::uint8_t> getDeviceSettings(const DeviceEntry& device) override;

    // "hex:hex" to the 64-bit frame id, each half at most 32 bits; "" and "0:0" give 0 (no device).
    static std::uint64_t parseFrameId(const std::string& text);
    // An ISO 8601 date and time ("2020-01-01T12:00:00", optionally with a fraction) read as local time
    // under the zone rules in force on that date, as seconds since 1970.
    static std::int64_t localTimeToEpoch(const std::string& text);

private:
    // What a frame gives the device extension: its record without the header's device type.
    struct DeviceRecordParts {
        std::string frameText;
        nlohmann::json uniqueId;
        std::uint64_t frameId = 0;
    };

    std::string projectName;
    std::string configurationXml;
    std::string modelData;  // "" when the document has no frame
    std::vector<DeviceEntry> devices;
    std::map<std::string, DeviceRecordParts> records;  // by the text form of the device id
};

}  // namespace TVAL
