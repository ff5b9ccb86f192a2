/*
 * Tests the conversions between the layer's stored network settings, their discovery document and
 * request bodies. settingsFromStored reads stored bytes into a selected network and a list of
 * interfaces. settingsToJson turns that into an object with a constant id, a map from description
 * to address and the selected address, and settingsFromRequest reads such an object back.
 * mergeSettings writes a selection into stored bytes. Errors from the JSON library come out either
 * wrapped in TVALNetworkSettingsException or as the library's own exceptions, depending on the
 * step.
 */
#include "NetworkSettings.h"

#include <gtest/gtest.h>

#include "ByteText.h"

using KorvoTest::bytes;
using nlohmann::json;
using namespace TVAL;

namespace {

// Runs the full path from stored text to the document, so each case states only its input and its
// output.
json documentOf(const std::string& stored)
{
    return settingsToJson(settingsFromStored(bytes(stored)));
}

}  // namespace

TEST(NetworkSettings, StoredSettingsBecomeTheDiscoveryDocument)
{
    const std::string interfaces =
        R"("selected_network":{"network_interfaces":[{"address":"192.168.1.10","description":"Ethernet"},)"
        R"({"address":"10.0.0.2","description":"Wi-Fi"}]})";
    struct Case {
        std::string name, stored;
        json expected;
    };
    // A selected address that no interface has is added to the networks under its own text as
    // name, as the offline and empty selections show. A selection that an interface already has
    // adds nothing. Interfaces given as an object are read from its values.
    const std::vector<Case> cases = {
        {"selection among the interfaces", R"({"network":"10.0.0.2",)" + interfaces + "}",
         R"({"id":1,"networks":{"Ethernet":"192.168.1.10","Wi-Fi":"10.0.0.2"},"selected_ip":"10.0.0.2"})"_json},
        {"offline", R"({"network":"offline",)" + interfaces + "}",
         R"({"id":1,"networks":{"Ethernet":"192.168.1.10","Wi-Fi":"10.0.0.2","offline":"offline"},"selected_ip":"offline"})"_json},
        {"no selection", "{" + interfaces + "}",
         R"({"id":1,"networks":{"":"","Ethernet":"192.168.1.10","Wi-Fi":"10.0.0.2"},"selected_ip":""})"_json},
        {"same description twice: the later address",
         R"({"network":"a","selected_network":{"network_interfaces":[{"address":"a","description":"eth"},{"address":"b","description":"eth"}]}})",
         R"({"id":1,"networks":{"eth":"b"},"selected_ip":"a"})"_json},
        {"interfaces as an object", R"({"selected_network":{"network_interfaces":{"x":{"address":"a","description":"A"}}}})",
         R"({"id":1,"networks":{"":"","A":"a"},"selected_ip":""})"_json},
        {"nothing known", "{}", R"({"id":1,"networks":{"":""},"selected_ip":""})"_json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(documentOf(c.stored), c.expected);
    }
    // Written compactly, the members stand in this order.
    EXPECT_EQ(documentOf(R"({"network":"10.0.0.2",)" + interfaces + "}").dump(),
              R"({"id":1,"networks":{"Ethernet":"192.168.1.10","Wi-Fi":"10.0.0.2"},"selected_ip":"10.0.0.2"})");
}

TEST(NetworkSettings, UnreadableStoredSettings)
{
    try {
        // A parse failure is wrapped: the message holds the library's text, while what() gives
        // only the generic std::exception text.
        settingsFromStored(bytes("{nope"));
        ADD_FAILURE() << "no error";
    } catch (const TVALNetworkSettingsException& e) {
        EXPECT_NE(e.getMessage().find("parse error"), std::string::npos) << e.getMessage();
        EXPECT_STREQ(e.what(), "std::exception");
    }
    // Wrong member types are not wrapped. A numeric network, a missing address and a numeric
    // description each raise the library's type error 302.
    for (const std::string stored : {R"({"network":5})", R"({"selected_network":{"network_interfaces":[{"description":"x"}]}})",
                                     R"({"selected_network":{"network_interfaces":[{"address":"a","description":1}]}})"}) {
        SCOPED_TRACE(stored);
        try {
            settingsFromStored(bytes(stored));
            ADD_FAILURE() << "no error";
        } catch (const json::type_error& e) {
            EXPECT_EQ(e.id, 302);
        }
    }
}

TEST(NetworkSettings, RequestBodies)
{
    const auto settings = settingsFromRequest(R"({"selected_ip":"10.0.0.2","networks":{"Wi-Fi":"10.0.0.2","Ethernet":"1.2.3.4"},"x":1})"_json);
    EXPECT_EQ(settings.selectedNetwork, "10.0.0.2");
    ASSERT_EQ(settings.interfaces.size(), 2u);
    // Interfaces follow the sorted key order of the networks object, so Ethernet comes before
    // Wi-Fi whatever order the body has; the unknown member x is ignored.
    EXPECT_EQ(settings.interfaces[0].description, "Ethernet");  // key order
    EXPECT_EQ(settings.interfaces[0].address, "1.2.3.4");

    // A body that is not an object yields an empty selection rather than an error.
    EXPECT_TRUE(settingsFromRequest(R"([1,2])"_json).selectedNetwork.empty());
    EXPECT_TRUE(settingsFromRequest(R"({"networks":null})"_json).interfaces.empty());
    try {
        // A networks array fails inside the library with invalid_iterator 207, since its elements
        // have no keys.
        settingsFromRequest(R"({"networks":["a"]})"_json);
        ADD_FAILURE() << "no error";
    } catch (const json::invalid_iterator& e) {
        EXPECT_EQ(e.id, 207);
    }
    EXPECT_THROW(settingsFromRequest(R"({"selected_ip":1})"_json), json::type_error);
}

TEST(NetworkSettings, MergeWritesTheSelectionAndLeavesTheInterfacesToTheExtension)
{
    const auto stored = bytes(R"({"network":"1.1.1.1","selected_network":{"network_interfaces":[]},"simulation":{"a":[1]}})");
    // The selection replaces network, and selected_network is dropped whatever interfaces are
    // passed. Other members such as simulation stay.
    const auto merged = mergeSettings({"10.0.0.2", {{"x", "y"}}}, stored);
    EXPECT_EQ(std::string(merged.begin(), merged.end()), R"({"network":"10.0.0.2","simulation":{"a":[1]}})");
    // An empty selection removes the network member altogether.
    const auto cleared = mergeSettings({}, stored);
    EXPECT_EQ(std::string(cleared.begin(), cleared.end()), R"({"simulation":{"a":[1]}})");
    // Stored bytes that are not JSON raise the wrapped exception here as well.
    EXPECT_THROW(mergeSettings({"x", {}}, bytes("not json")), TVALNetworkSettingsException);
}
