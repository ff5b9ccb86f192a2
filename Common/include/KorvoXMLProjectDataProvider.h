#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IProjectDataProvider.h"

namespace Common {

// Reads a project package. The XML is parsed once, at construction; every failure to read it is a
// ProjectStoreRecallException with cause MalformedPayload.
class KorvoXMLProjectDataProvider : public IProjectDataProvider {
public:
    explicit KorvoXMLProjectDataProvider(const std::vector<std::uint8_t>& bytes);
    ~KorvoXMLProjectDataProvider() override;

    KorvoXMLProjectDataProvider(const KorvoXMLProjectDataProvider&) = delete;
    KorvoXMLProjectDataProvider& operator=(const KorvoXMLProjectDataProvider&) = delete;

    Header getHeader() override;
    std::vector<std::string> getComponentNames() override;
    std::vector<std::uint8_t> getComponentSettings(const std::string& name) override;
    std::vector<DeviceEntry> getDevices() override;
    std::vector<std::uint8_t> getDeviceSettings(const DeviceEntry& device) override;

private:
    struct Package;
    std::unique_ptr<Package> package;
};

}  // namespace Common
