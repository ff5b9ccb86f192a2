/*
 * Builds a project package in memory and serializes it to XML bytes that the provider can read
 * back. The constructor writes the namespace attributes, the header, and empty Components and
 * Devices containers, keeping pointers to those two. addComponent and addDevice append to them in
 * call order. bytes serializes the current tree and can be called at any time.
 */
#include "KorvoXMLProjectDataWriter.h"

#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "Base64.h"
#include "KorvoIDGenerator.h"

namespace pt = boost::property_tree;

namespace Common {

// The whole document from the start; components and devices are added in place.
struct KorvoXMLProjectDataWriter::Package {
    pt::ptree document;
    pt::ptree* components = nullptr;  // in document
    pt::ptree* devices = nullptr;     // in document
};

namespace {

pt::ptree settingsElement(const std::vector<std::uint8_t>& bytes)
{
    // The Base64 text becomes the element's data, and the encoding attribute matches what
    // decodeSettings requires on reading.
    pt::ptree settings(Base64::encode(bytes));
    settings.put("<xmlattr>.encoding", "base64");
    return settings;
}

}  // namespace

KorvoXMLProjectDataWriter::KorvoXMLProjectDataWriter(const IProjectDataProvider::Header& header)
    : package(std::make_unique<Package>())
{
    pt::ptree headerElement;
    headerElement.put("Name", header.name);
    headerElement.put("Description", header.description);
    headerElement.put("Version", header.version);
    headerElement.put("Owner", header.owner);
    headerElement.put("Timestamp", header.timestamp);

    pt::ptree root;
    root.put("<xmlattr>.xmlns", PackageNamespace);
    root.put("<xmlattr>.xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    root.put("<xmlattr>.xsi:schemaLocation", std::string(PackageNamespace) + "/PackageV1.0.xsd");
    root.push_back({"Header", std::move(headerElement)});
    root.push_back({"Dependencies", {}})->second.push_back({"Components", {}});
    root.push_back({"Body", {}})->second.push_back({"System", {}})->second.push_back({"Devices", {}});
    // Package is the root name the provider looks for first.
    auto& rootElement = package->document.push_back({"Package", std::move(root)})->second;
    // Children are nodes of their own: these stay valid while elements are added below them.
    package->components = &rootElement.get_child("Dependencies").get_child("Components");
    package->devices = &rootElement.get_child("Body").get_child("System").get_child("Devices");
}

KorvoXMLProjectDataWriter::~KorvoXMLProjectDataWriter() = default;

void KorvoXMLProjectDataWriter::addComponent(const std::string& name, const std::vector<std::uint8_t>& settings)
{
    pt::ptree element;
    // Names are not checked for duplicates: when read back, only the first Component with a given
    // name yields settings.
    element.put("<xmlattr>.name", name);
    element.push_back({"Settings", settingsElement(settings)});
    package->components->push_back({"Component", std::move(element)});
}

void KorvoXMLProjectDataWriter::addDevice(const std::string& typeId, const Identifier& deviceId,
                                          const std::vector<std::uint8_t>& settings)
{
    pt::ptree element;
    element.put("<xmlattr>.deviceTypeID", typeId);
    // The identifier is written as text with toString; the provider parses it back with parseId to
    // match devices.
    element.put("<xmlattr>.deviceUUID", KorvoIDGenerator::toString(deviceId));
    element.push_back({"Settings", settingsElement(settings)});
    package->devices->push_back({"Device", std::move(element)});
}

std::vector<std::uint8_t> KorvoXMLProjectDataWriter::bytes() const
{
    std::ostringstream out;
    // An indent count of zero writes no indentation, and the XML declaration names utf-8 as the
    // encoding.
    pt::write_xml(out, package->document, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    const std::string text = out.str();
    return {text.begin(), text.end()};
}

}  // namespace Common
