#include "ConfigurationXml.h"

#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "Logger.h"
#include "XmlNesting.h"

namespace pt = boost::property_tree;
using nlohmann::json;

namespace TVAL {
namespace {

// Stored configurations are a few levels deep; the XML reader recurses once per level.
constexpr std::size_t maxXmlNesting = 256;

const std::string unparsable = "Unable to parse Tova Configuration xml.";

// "zones" → "zone"; a name not of the form [a-z]+s → "entry".
std::string singular(const std::string& member)
{
    if (member.size() < 2 || member.back() != 's') return "entry";
    for (std::size_t i = 0; i + 1 < member.size(); ++i) {
        if (member[i] < 'a' || member[i] > 'z') return "entry";
    }
    return member.substr(0, member.size() - 1);
}

// The property tree the JSON reader would make of `value`'s text: leaves become their text (strings
// unquoted, everything else as written), array elements children without a name.
pt::ptree toTree(const json& value)
{
    pt::ptree tree;
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) tree.push_back({key, toTree(member)});
    } else if (value.is_array()) {
        for (const auto& element : value) tree.push_back({"", toTree(element)});
    } else if (value.is_string()) {
        tree.put_value(value.get_ref<const std::string&>());
    } else {
        tree.put_value(value.dump());
    }
    return tree;
}

// An item element back as JSON. A text-only item is the string it holds: the JSON writer refuses data
// at its root, which would make a stored collection of plain values unreadable.
json fromItem(const pt::ptree& item)
{
    if (item.empty() && !item.data().empty()) return item.data();
    std::ostringstream text;
    pt::write_json(text, item, false);
    return json::parse(text.str());
}

// XML 1.0 name characters, by code point.
bool isNameStart(char32_t c)
{
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c)
{
    return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The next code point of UTF-8 text at `i`, or an invalid one for a malformed sequence.
char32_t nextCodePoint(const std::string& text, std::size_t& i)
{
    constexpr char32_t invalid = 0xFFFFFFFF;
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) return lead;
    const int length = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (length < 0 || lead > 0xF4) return invalid;
    char32_t c = lead & (0x3F >> length);
    for (int k = 0; k < length; ++k, ++i) {
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return invalid;
        c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    return c < smallest[length] ? invalid : c;
}

}  // namespace

std::string configurationToXml(const json& document)
{
    pt::ptree root;
    auto& configuration = root.add_child("configuration", pt::ptree());
    if (document.is_object()) {
        for (const auto& [name, value] : document.items()) {
            auto& member = configuration.add_child(pt::ptree::path_type(name, '\0'), pt::ptree());
            if (!value.is_array() && !value.is_object()) continue;  // a plain value stores no item
            const std::string item = singular(name);
            for (auto& child : toTree(value)) member.push_back({item, std::move(child.second)});
        }
    }
    std::ostringstream text;
    pt::write_xml(text, root, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    return text.str();
}

json configurationFromXml(const std::string& xml)
{
    pt::ptree root;
    try {
        if (!Common::xmlNestingWithinLimit(xml, maxXmlNesting)) throw std::invalid_argument("too deep");
        std::istringstream stream(xml);
        pt::read_xml(stream, root, pt::xml_parser::trim_whitespace);
    } catch (const std::exception&) {
        KORVO_LOG(Error) << unparsable;
        throw std::runtime_error(unparsable);
    }
    json members = json::object();
    for (const auto& [name, member] : root.get_child("configuration")) {
        json items = json::array();
        for (const auto& item : member) items.push_back(fromItem(item.second));
        members[name] = std::move(items);
    }
    return members;
}

void checkXmlName(const std::string& name)
{
    std::size_t i = 0;
    bool first = true;
    while (i < name.size()) {
        const char32_t c = nextCodePoint(name, i);
        if (first ? !isNameStart(c) : !isNameChar(c))
            throw std::invalid_argument("'" + name + "' cannot be stored: not an XML name.");
        first = false;
    }
    if (first) throw std::invalid_argument("An empty name cannot be stored.");
}

void checkStorable(const json& value, XmlPlace place)
{
    switch (place) {
    case XmlPlace::Document:
        if (!value.is_object()) return;
        for (const auto& [name, member] : value.items()) {
            checkXmlName(name);
            checkStorable(member, XmlPlace::MemberValue);
        }
        return;
    case XmlPlace::MemberValue:
        if (!value.is_array() && !value.is_object()) return;
        for (const auto& element : value) checkStorable(element, XmlPlace::Item);
        return;
    case XmlPlace::Item:
        if (value.is_array() && !value.empty())
            throw std::invalid_argument("An array inside an item cannot be stored.");
        if (!value.is_object()) return;
        for (const auto& [name, member] : value.items()) {
            checkXmlName(name);
            checkStorable(member, XmlPlace::Item);
        }
        return;
    }
}

}  // namespace TVAL
