/*
 * Tests how differences between a project's value and a device's value become display text.
 * displayValue renders the member of a one-member JSON object according to its key and type.
 * displayedDifference decides from a patch operation whether a difference is shown, and appends
 * both texts to a row when it is.
 */
#include "SyncDifferences.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using nlohmann::json;
using TVAL::displayedDifference;
using TVAL::displayValue;

TEST(SyncDifferences, DisplayTexts)
{
    // Keys decide the wording. flexi_mode reads nonzero or true as Custom, and mute and selected
    // map booleans to fixed words. Floats get six decimals, and integers come out as 32-bit
    // signed, so 4294967295 shows as -1. Arrays, null members and empty input give an empty text.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"flexi_mode", 2}}, "Custom"},    {{{"flexi_mode", 0}}, "Auto"},   {{{"flexi_mode", true}}, "Custom"},
        {{{"mute", true}}, "Muted"},        {{{"mute", 0}}, "Unmuted"},      {{{"name", "Left"}}, "Left"},
        {{{"gain", 48.5}}, "48.500000"},    {{{"gain", 0.1}}, "0.100000"},   {{{"selected", true}}, "On"},
        {{{"selected", false}}, "Off"},     {{{"profile", 7}}, "7"},         {{{"profile", -7}}, "-7"},
        {{{"large", 4294967295u}}, "-1"},   {{{"tags", {"a"}}}, ""},         {{{"none", nullptr}}, ""},
        {json::object(), ""},               {nullptr, ""},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(displayValue(value), text) << value.dump();
    // A float too large for the conversion raises std::out_of_range instead of yielding text.
    EXPECT_THROW(displayValue({{"gain", 1e300}}), std::out_of_range);
}

// A difference is shown only when the sides its operation needs report the key, and when the two
// texts differ.
TEST(SyncDifferences, WhichDifferencesAreShown)
{
    const json on = {{"selected", true}}, off = {{"selected", false}};
    // Both gains show as 1.000000, so the two texts are equal and no difference is shown.
    const json sameInDisplay = {{"gain", 1.0000001}}, one = {{"gain", 1.0}};
    struct Case {
        const char* op;
        json project, device;
        bool shown;
        json texts;
    };
    // An empty object or array counts as not reporting the key. The side that an add or a remove
    // lacks is written as an empty text.
    const std::vector<Case> cases = {
        {"replace", off, on, true, {"Off", "On"}},
        {"replace", nullptr, on, false, {}},
        {"replace", off, json::object(), false, {}},
        {"add", nullptr, on, true, {"", "On"}},
        {"add", off, nullptr, false, {}},
        {"remove", off, json::array(), true, {"Off", ""}},
        {"remove", nullptr, on, false, {}},
        {"replace", one, sameInDisplay, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.project.dump() + " " + c.device.dump());
        json row = json::array({"VSK-1", "frame", "selected"});
        // A shown difference appends the project text and then the device text; a difference that
        // is not shown leaves the row unchanged.
        EXPECT_EQ(displayedDifference({{"op", c.op}}, c.project, c.device, row), c.shown);
        json expected = json::array({"VSK-1", "frame", "selected"});
        for (const auto& text : c.texts) expected.push_back(text);
        EXPECT_EQ(row, expected);
    }
}
