// The extension's settings: what it stores, and that bytes it cannot take change nothing.

#include "TestSupport.h"

using namespace VeskTest;

namespace {

// SetUp creates the extension without calling restoreDevices, so these tests touch settings only.
// TearDown still shuts it down.
class VeskSettings : public ExtensionFixture {
protected:
    void SetUp() override
    {
        ExtensionFixture::SetUp();
        extension = VeskExtension::Instance();
    }
};

}  // namespace

TEST_F(VeskSettings, StoredSettingsNameTheNetworkTheMachinesInterfacesAndTheWorld)
{
    // vesk_feature_set is no member of these settings, yet it must come back from storeSettings
    // unchanged.
    extension->restoreSettings(bytesOf(nlohmann::json{{"network", "127.0.0.1"}, {"vesk_feature_set", "tova"}}));
    const auto stored = jsonOf(extension->storeSettings());

    EXPECT_EQ(stored["network"], "127.0.0.1");
    EXPECT_EQ(stored["vesk_feature_set"], "tova");  // members of other versions stay
    bool loopback = false;
    // selected_network lists the machine's interfaces, each with an address and a description. The
    // loopback interface must be among them.
    for (const auto& i : stored["selected_network"]["network_interfaces"]) {
        ASSERT_TRUE(i["address"].is_string());
        ASSERT_TRUE(i["description"].is_string());
        loopback = loopback || i["address"] == "127.0.0.1";
    }
    EXPECT_TRUE(loopback);
    // Without a description of its own the world is the default fleet.
    const auto& simulation = stored["simulation"];
    EXPECT_EQ(simulation["time_scale"], 1.0);
    EXPECT_EQ(simulation["drift"], true);
    // The default world has five amplifiers. The first one is checked in full: serial, model and
    // channel count.
    ASSERT_EQ(simulation["amplifiers"].size(), 5u);
    EXPECT_EQ(simulation["amplifiers"][0]["serial"], "VSK-1001");
    EXPECT_EQ(simulation["amplifiers"][0]["model"], "KA-X4 Pro");
    EXPECT_EQ(simulation["amplifiers"][0]["channels"], 4);

    // What it stored, it takes back unchanged.
    extension->restoreSettings(bytesOf(stored));
    // Storing, restoring and storing again must give the same JSON, so the default world written
    // out becomes an explicit description that reads back the same.
    EXPECT_EQ(jsonOf(extension->storeSettings()), stored);
}

TEST_F(VeskSettings, ADescribedWorldIsStoredAsDescribed)
{
    const nlohmann::json simulation = {
        {"time_scale", 0.5},
        {"drift", false},
        {"amplifiers",
         {{{"serial", "X-1"},
           {"descriptor", "111669149739"},
           {"model", "KA-P8"},
           {"name", "Stage"},
           {"channels", 6},
           {"online", false},
           {"ready", true},
           {"power", 2},
           {"firmware", {{{"component", 6}, {"name", "Main"}, {"major", 5}, {"minor", 0}, {"build", 1}}}},
           {"values", {{"Dev.Channels.5.Mute", true}, {"Dev.Channels.0.Attenuation", -6.5}}},
           {"faults", {{{"role", "Dev.Channels.5"}, {"below", true}, {"status", "Timeout"}, {"read", false}}}},
           {"loads", {{{"channel", 5}, {"impedance", 4.0}, {"fault", "open"}}}}}}}};
    // "offline" is taken as a network value even though it is not an address.
    extension->restoreSettings(bytesOf(nlohmann::json{{"network", "offline"}, {"simulation", simulation}}));
    const auto stored = jsonOf(extension->storeSettings());
    EXPECT_EQ(stored["network"], "offline");
    EXPECT_EQ(stored["simulation"], simulation);

    // Without "network" no interface is selected (discovery still runs); the world stays.
    extension->restoreSettings(bytesOf(nlohmann::json::object()));
    const auto again = jsonOf(extension->storeSettings());
    EXPECT_FALSE(again.contains("network"));
    EXPECT_EQ(again["simulation"], simulation);
}

TEST_F(VeskSettings, BytesItCannotTakeAreRefusedAndChangeNothing)
{
    // This baseline is the state that every refused case below must leave untouched.
    const auto good = nlohmann::json{{"network", "10.0.0.2"}, {"simulation", {{"amplifiers", {{{"serial", "G-1"}, {"model", "KA-M4"}}}}}}};
    extension->restoreSettings(bytesOf(good));
    const auto before = extension->storeSettings();

    // Builds a world of one valid amplifier. The extra members are merged in with update, so they
    // can override serial or model as well as add members.
    auto amp = [](nlohmann::json extra) {
        nlohmann::json entry = {{"serial", "B-1"}, {"model", "KA-M4"}};
        entry.update(extra);
        return nlohmann::json{{"simulation", {{"amplifiers", {entry}}}}};
    };
    // Each case breaks one rule. For example: 0xC3 followed by 0x28 is not valid UTF-8, 200 nested
    // arrays are too deep, 65 characters is too long for a serial, and 0 and 33 channels are both
    // outside the allowed range. Attenuation 6.0 is refused while -6.5 is taken elsewhere, and
    // "amplifers" is a misspelled member. In the last case the first amplifier has no descriptor,
    // so the clash is with its serial "A".
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
        {"not JSON", bytesOf(std::string("{\"network\":"))},
        {"not an object", bytesOf(std::string("[1,2]"))},
        {"invalid UTF-8", std::vector<std::uint8_t>{'{', '"', 'n', '"', ':', '"', 0xC3, 0x28, '"', '}'}},
        {"nested too deep", bytesOf(std::string("{\"x\":") + std::string(200, '[') + std::string(200, ']') + "}")},
        {"network not text", bytesOf(nlohmann::json{{"network", 5}})},
        {"network not an address", bytesOf(nlohmann::json{{"network", "eth0; rm -rf"}})},
        {"simulation not an object", bytesOf(nlohmann::json{{"simulation", "big"}})},
        {"unknown simulation member", bytesOf(nlohmann::json{{"simulation", {{"amplifers", nlohmann::json::array()}}}})},
        {"time scale zero", bytesOf(nlohmann::json{{"simulation", {{"time_scale", 0}}}})},
        {"amplifiers not a list", bytesOf(nlohmann::json{{"simulation", {{"amplifiers", {{"serial", "x"}}}}}})},
        {"unknown model", bytesOf(amp({{"model", "KA-999"}}))},
        {"model in other case", bytesOf(amp({{"model", "ka-m4"}}))},
        {"empty serial", bytesOf(amp({{"serial", ""}}))},
        {"serial too long", bytesOf(amp({{"serial", std::string(65, 'x')}}))},
        {"no channels", bytesOf(amp({{"channels", 0}}))},
        {"too many channels", bytesOf(amp({{"channels", 33}}))},
        {"negative power", bytesOf(amp({{"power", -1}}))},
        {"online not a flag", bytesOf(amp({{"online", "yes"}}))},
        {"unknown amplifier member", bytesOf(amp({{"colour", "red"}}))},
        {"value of an unknown object", bytesOf(amp({{"values", {{"Dev.Channels.9.Mute", true}}}}))},
        {"value of the wrong type", bytesOf(amp({{"values", {{"Dev.Channels.0.Mute", 1}}}}))},
        {"value out of range", bytesOf(amp({{"values", {{"Dev.Channels.0.Attenuation", 6.0}}}}))},
        {"value for an action", bytesOf(amp({{"values", {{"Dev.Reset.Soft", true}}}}))},
        {"value for a block", bytesOf(amp({{"values", {{"Dev.Channels.0", 1}}}}))},
        {"switch beyond its positions", bytesOf(amp({{"values", {{"Dev.Channels.0.ISVPL.Profile", 3}}}}))},
        {"firmware not a list", bytesOf(amp({{"firmware", {{"component", 6}}}}))},
        {"firmware major negative", bytesOf(amp({{"firmware", {{{"component", 6}, {"major", -2}}}}}))},
        {"repeated descriptor",
         bytesOf(nlohmann::json{{"simulation", {{"amplifiers", {{{"serial", "A"}, {"model", "KA-M4"}},
                                                                {{"serial", "B"}, {"descriptor", "A"}, {"model", "KA-M8"}}}}}}})},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Each refusal must throw ExtensionInitializationException, and the stored settings must
        // stay byte-for-byte equal to before. So restoreSettings applies all of its input or none
        // of it.
        EXPECT_THROW(extension->restoreSettings(bytes), Common::IExtension::ExtensionInitializationException);
        EXPECT_EQ(extension->storeSettings(), before);
    }

    // Nothing at all changes nothing either.
    extension->restoreSettings({});
    EXPECT_EQ(extension->storeSettings(), before);
}
