/*
 * Parses a project package from raw XML bytes once, at construction, and answers every later query
 * from the parsed tree. The constructor rejects over-deep nesting, accepts a Package or
 * KorvoPackage root, requires a Header, and records pointers to the optional Dependencies and Body
 * elements. Each getter walks those elements inside reading, so XML and Base64 failures surface as
 * MalformedPayload. A missing required element or attribute propagates as the property-tree error.
 */
#include "KorvoXMLProjectDataProvider.h"

#include <sstream>
#include <stdexcept>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "Base64.h"
#include "KorvoIDGenerator.h"
#include "ProjectStoreRecallException.h"
#include "XmlNesting.h"

namespace pt = boost::property_tree;

namespace Common {

// The three pointers address nodes inside document, which is not changed after parsing; a null
// dependencies or body means that element was absent.
struct KorvoXMLProjectDataProvider::Package {
    pt::ptree document;
    const pt::ptree* header = nullptr;
    const pt::ptree* dependencies = nullptr;  // optional
    const pt::ptree* body = nullptr;          // optional
};

namespace {

// Packages are a handful of levels deep.
constexpr std::size_t maximumNesting = 256;

[[noreturn]] void malformed(const std::string& details)
{
    throw ProjectStoreRecallException(ProjectStoreRecallException::MalformedPayload, details);
}

// Runs `body`, turning XML and Base64 failures into cause MalformedPayload. A missing element or
// attribute, or an identifier that is not a UUID, stays the error it is.
template <typename F>
auto reading(F&& body) -> decltype(body())
{
    try {
        // The return type follows body's, so a lambda that returns bytes makes reading return
        // bytes too.
        return body();
    } catch (const ProjectStoreRecallException&) {
        throw;
    } catch (const Base64Exception&) {
        malformed("Base64 encode/decode failure");
    } catch (const pt::xml_parser::xml_parser_error& e) {
        malformed(e.what());
    }
}

std::vector<std::uint8_t> decodeSettings(const pt::ptree& element)
{
    const pt::ptree& settings = element.get_child("Settings");
    // An absent encoding attribute reads as an empty string and is rejected like any value other
    // than base64.
    if (settings.get<std::string>("<xmlattr>.encoding", "") != "base64") malformed("Unknown binary encoding");
    // A decoding error throws Base64Exception, which reading turns into MalformedPayload.
    return Base64::decode(settings.data());
}

}  // namespace

KorvoXMLProjectDataProvider::KorvoXMLProjectDataProvider(const std::vector<std::uint8_t>& bytes)
    : package(std::make_unique<Package>())
{
    reading([&] {
        std::string text(bytes.begin(), bytes.end());
        // The depth check runs on the raw text before read_xml sees it, so an over-deep payload is
        // refused without being parsed.
        if (!xmlNestingWithinLimit(text, maximumNesting)) malformed("XML nesting too deep.");
        std::istringstream stream(std::move(text));
        pt::read_xml(stream, package->document);  // whitespace kept as it is
        auto root = package->document.get_child_optional("Package");
        // If neither root exists, get_child throws a ptree_bad_path, which reading lets through
        // unchanged.
        if (!root) root = package->document.get_child("KorvoPackage");
        package->header = &root->get_child("Header");
        // Pointers taken here stay valid because package is heap-allocated and its document is not
        // modified again.
        if (auto found = root->get_child_optional("Dependencies")) package->dependencies = &*found;
        if (auto found = root->get_child_optional("Body")) package->body = &*found;
    });
}

KorvoXMLProjectDataProvider::~KorvoXMLProjectDataProvider() = default;

IProjectDataProvider::Header KorvoXMLProjectDataProvider::getHeader()
{
    return reading([&] {
        const pt::ptree& header = *package->header;
        return Header{header.get<std::string>("Name"), header.get<std::string>("Description"),
                      header.get<std::string>("Owner"), header.get<std::string>("Timestamp"),
                      header.get<std::string>("Version")};
    });
}

std::vector<std::string> KorvoXMLProjectDataProvider::getComponentNames()
{
    return reading([&] {
        std::vector<std::string> names;
        if (package->dependencies == nullptr) return names;
        const auto components = package->dependencies->get_child_optional("Components");
        if (!components) return names;
        for (const auto& [key, component] : *components) {
            // Only children tagged Component count; one without a name attribute makes get throw
            // and ends the whole call.
            if (key == "Component") names.push_back(component.get<std::string>("<xmlattr>.name"));
        }
        return names;
    });
}

std::vector<std::uint8_t> KorvoXMLProjectDataProvider::getComponentSettings(const std::string& name)
{
    return reading([&] {
        if (package->dependencies != nullptr) {
            if (const auto components = package->dependencies->get_child_optional("Components")) {
                for (const auto& [key, component] : *components) {
                    // The first Component whose name matches wins, so a later duplicate is never
                    // read; a missing name attribute simply fails the comparison.
                    if (key == "Component" && component.get_optional<std::string>("<xmlattr>.name") == name) {
                        return decodeSettings(component);
                    }
                }
            }
        }
        // Reached when there is no Dependencies, no Components or no match; malformed never
        // returns, so the lambda's return type comes from the decodeSettings return alone.
        malformed("Component settings not available for '" + name + "'.");
    });
}

namespace {
const pt::ptree* devicesOf(const pt::ptree* body)
{
    // Shared by both device getters: null when Body or its System.Devices path is absent.
    if (body == nullptr) return nullptr;
    const auto devices = body->get_child_optional("System.Devices");
    return devices ? &*devices : nullptr;
}
}  // namespace

std::vector<IProjectDataProvider::DeviceEntry> KorvoXMLProjectDataProvider::getDevices()
{
    return reading([&] {
        std::vector<DeviceEntry> entries;
        const pt::ptree* devices = devicesOf(package->body);
        if (devices == nullptr) return entries;
        for (const auto& [key, device] : *devices) {
            if (key != "Device") continue;
            // Unlike getDeviceSettings, a missing attribute or unparsable UUID is not skipped
            // here: the exception leaves the call and no entries are returned.
            entries.push_back({device.get<std::string>("<xmlattr>.deviceTypeID"),
                               KorvoIDGenerator::parseId(device.get<std::string>("<xmlattr>.deviceUUID"))});
        }
        return entries;
    });
}

std::vector<std::uint8_t> KorvoXMLProjectDataProvider::getDeviceSettings(const DeviceEntry& entry)
{
    return reading([&] {
        if (const pt::ptree* devices = devicesOf(package->body)) {
            for (const auto& [key, device] : *devices) {
                if (key != "Device") continue;
                const auto text = device.get_optional<std::string>("<xmlattr>.deviceUUID");
                if (!text) continue;
                try {
                    // Devices are matched by parsed identifier; one whose UUID does not parse is
                    // skipped rather than failing the search, and the first match is decoded.
                    if (KorvoIDGenerator::parseId(*text) != entry.deviceId) continue;
                } catch (const std::invalid_argument&) {
                    continue;
                }
                return decodeSettings(device);
            }
        }
        malformed("Device settings not available for [" + KorvoIDGenerator::toString(entry.deviceId) + "].");
    });
}

}  // namespace Common
