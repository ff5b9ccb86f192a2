#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace TVAL {

// The configuration document's stored form: a root element "configuration" holding one element per
// member of the document; inside it one item element per element of the member's value (array
// items, or the values of an object member, whose names are dropped), named after the member's
// singular ("zones" → "zone", anything not of the form [a-z]+s → "entry"); an item's JSON in the
// property tree's XML form (members as child elements, values as element text).
std::string configurationToXml(const nlohmann::json& document);

// Reads the stored form back: an object with one member per member element, each an array of its
// items, every leaf a string. Fails with std::runtime_error "Unable to parse Tova Configuration xml."
// when the text is not XML, and with the property tree's error when it has no "configuration" element
// or an item that JSON cannot express.
nlohmann::json configurationFromXml(const std::string& xml);

// Where a value lands in the stored form.
enum class XmlPlace {
    Document,     // a member of the document: its name is an element name
    MemberValue,  // the value of such a member: its elements become items, their names dropped
    Item,         // inside an item: member names are element names, arrays have none to give
};

// Throws std::invalid_argument when storing `value` at `place` would write an element whose name is
// not an XML name (empty names included): such a project could never be read back.
void checkStorable(const nlohmann::json& value, XmlPlace place);

// Throws std::invalid_argument unless `name` is an XML 1.0 name.
void checkXmlName(const std::string& name);

}  // namespace TVAL
