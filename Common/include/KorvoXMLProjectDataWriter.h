#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IProjectDataProvider.h"

namespace Common {

// Writes a project package, the document KorvoXMLProjectDataProvider reads: the header, then the
// components and the devices in the order they are added, each with its settings in Base64.
class KorvoXMLProjectDataWriter {
public:
    static constexpr const char* PackageNamespace = "urn:korvo:package";

    explicit KorvoXMLProjectDataWriter(const IProjectDataProvider::Header& header);
    ~KorvoXMLProjectDataWriter();

    KorvoXMLProjectDataWriter(const KorvoXMLProjectDataWriter&) = delete;
    KorvoXMLProjectDataWriter& operator=(const KorvoXMLProjectDataWriter&) = delete;

    void addComponent(const std::string& name, const std::vector<std::uint8_t>& settings);
    void addDevice(const std::string& typeId, const Identifier& deviceId, const std::vector<std::uint8_t>& settings);

    // The UTF-8 XML text.
    std::vector<std::uint8_t> bytes() const;

private:
    struct Package;
    std::unique_ptr<Package> package;
};

}  // namespace Common
