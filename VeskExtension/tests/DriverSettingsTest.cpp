// The component's "driver" setting: the simulation unless "ocp1" is chosen, the OCP.1 driver's own
// settings, and when the choice may change.

#include "ExtensionException.h"
#include "TestSupport.h"

namespace VeskTest {
namespace {

using nlohmann::json;

class DriverSettings : public ExtensionFixture {};

// Devices may be given as "host:port" text, as an object with host and port, or as
// "[address]:port" for IPv6, and all three are stored as host/port objects. Members the document
// leaves out come back with the defaults listed below, while the unknown "future" inside ocp1 and
// "other" at the top level are kept as they were.
TEST_F(DriverSettings, Ocp1SettingsAreStoredWithTheirDefaultsAndKeepWhatTheyDoNotKnow)
{
    extension = VeskExtension::Instance();
    extension->restoreSettings(bytesOf(json{
        {"network", "127.0.0.1"},
        {"driver", "ocp1"},
        {"ocp1", {{"devices", {"127.0.0.1:65000", {{"host", "::1"}, {"port", 7}}, "[fe80::1]:65001"}}, {"future", 1}}},
        {"other", true}}));
    auto stored = jsonOf(extension->storeSettings());
    // The selected_network member is checked only for its network_interfaces list and then
    // removed, so the exact comparison that follows covers everything else.
    EXPECT_TRUE(stored["selected_network"].contains("network_interfaces"));
    stored.erase("selected_network");
    EXPECT_EQ(stored, json::parse(R"({
        "network": "127.0.0.1", "driver": "ocp1", "other": true,
        "ocp1": {"devices": [{"host": "127.0.0.1", "port": 65000}, {"host": "::1", "port": 7},
                             {"host": "fe80::1", "port": 65001}],
                 "dnssd": {"enabled": false, "types": ["_oca._tcp"]},
                 "heartbeat_s": 2, "call_timeout_ms": 2000, "max_in_flight": 32, "max_message_bytes": 4096,
                 "read_ttl_ms": 1000, "future": 1}})"));

    // What was stored is taken back as it is.
    const auto again = extension->storeSettings();
    extension->restoreSettings(again);
    EXPECT_EQ(jsonOf(extension->storeSettings()), jsonOf(again));
}

// A document with amplifiers and no driver member is stored without "driver" at all, and the
// amplifiers stay under "simulation".
TEST_F(DriverSettings, DocumentsWithoutADriverKeepTheSimulation)
{
    extension = VeskExtension::Instance();
    extension->restoreSettings(bytesOf(settings({amplifier("S-1", "KA-M4")})));
    const auto stored = jsonOf(extension->storeSettings());
    EXPECT_FALSE(stored.contains("driver"));
    EXPECT_EQ(stored["simulation"]["amplifiers"][0]["serial"], "S-1");
}

TEST_F(DriverSettings, Ocp1SettingsItCannotTakeAreRefusedAndChangeNothing)
{
    extension = VeskExtension::Instance();
    // A valid OCP.1 document comes first, and its stored form is the baseline every refused case
    // is compared against.
    const json good = {{"driver", "ocp1"}, {"ocp1", {{"devices", {"127.0.0.1:65000"}}}}};
    extension->restoreSettings(bytesOf(good));
    const auto before = extension->storeSettings();

    // Wraps one member under "ocp1" with the driver set to ocp1, so each case built with it
    // differs from a valid document only inside ocp1.
    const auto ocp1 = [](json member) { return json{{"driver", "ocp1"}, {"ocp1", std::move(member)}}; };
    // The cases trace the limits: a port must be a number from 1 to 65535, so 0 and 65536 fail,
    // and a host must be a literal address, so "amp.local" fails. An empty service-type list also
    // fails, as do a zero heartbeat, a 10 ms call time-out, zero commands in flight, 10-byte
    // messages and a negative read age.
    const std::vector<std::pair<std::string, json>> cases = {
        {"unknown driver", {{"driver", "serial"}}},
        {"driver not text", {{"driver", 1}}},
        {"network not an address", {{"driver", "ocp1"}, {"network", "eth0"}}},
        {"ocp1 not an object", ocp1("127.0.0.1:65000")},
        {"devices not a list", ocp1({{"devices", "127.0.0.1:65000"}})},
        {"no port", ocp1({{"devices", {"127.0.0.1"}}})},
        {"port zero", ocp1({{"devices", {"127.0.0.1:0"}}})},
        {"port too large", ocp1({{"devices", {"127.0.0.1:65536"}}})},
        {"port not a number", ocp1({{"devices", {"127.0.0.1:http"}}})},
        {"a name to resolve", ocp1({{"devices", {"amp.local:65000"}}})},
        {"entry without port", ocp1({{"devices", {{{"host", "127.0.0.1"}}}}})},
        {"entry with unknown member", ocp1({{"devices", {{{"host", "127.0.0.1"}, {"port", 1}, {"tls", true}}}}})},
        {"entry neither text nor object", ocp1({{"devices", {65000}}})},
        {"dnssd not an object", ocp1({{"dnssd", true}})},
        {"dnssd unknown member", ocp1({{"dnssd", {{"enable", true}}}})},
        {"service type malformed", ocp1({{"dnssd", {{"types", {"oca.tcp"}}}}})},
        {"no service types", ocp1({{"dnssd", {{"types", json::array()}}}})},
        {"heartbeat zero", ocp1({{"heartbeat_s", 0}})},
        {"call time-out too short", ocp1({{"call_timeout_ms", 10}})},
        {"no commands in flight", ocp1({{"max_in_flight", 0}})},
        {"messages too small", ocp1({{"max_message_bytes", 10}})},
        {"read age negative", ocp1({{"read_ttl_ms", -1}})},
    };
    for (const auto& [name, document] : cases) {
        SCOPED_TRACE(name);
        // Each refusal is an ExtensionInitializationException, and the stored settings stay byte
        // for byte what they were, so a rejected document is never applied in part.
        EXPECT_THROW(extension->restoreSettings(bytesOf(document)), Common::IExtension::ExtensionInitializationException);
        EXPECT_EQ(extension->storeSettings(), before);
    }
}

TEST_F(DriverSettings, TheDriverIsChosenFreelyUntilTheComponentHandsOutDevices)
{
    extension = VeskExtension::Instance();
    // Before restoreDevices the driver can go from ocp1 back to the simulation, and the stored
    // document then has no driver member.
    extension->restoreSettings(bytesOf(json{{"driver", "ocp1"}}));
    extension->restoreSettings(bytesOf(settings({amplifier("S-1", "KA-M4")})));
    EXPECT_FALSE(jsonOf(extension->storeSettings()).contains("driver"));
    // Choosing ocp1 again and then calling restoreDevices fixes the driver from here on.
    extension->restoreSettings(bytesOf(json{{"driver", "ocp1"}, {"network", "offline"}}));
    extension->restoreDevices(host, {});

    // The device layer holds the OCP.1 driver's instances now: another driver is refused, the same
    // one takes its new settings.
    EXPECT_THROW(extension->restoreSettings(bytesOf(settings({amplifier("S-1", "KA-M4")}))),
                 Common::IExtension::ExtensionInitializationException);
    // The refused document left the OCP.1 choice in place.
    EXPECT_EQ(jsonOf(extension->storeSettings())["driver"], "ocp1");
    extension->restoreSettings(bytesOf(json{{"driver", "ocp1"}, {"network", "127.0.0.1"}}));
    EXPECT_EQ(jsonOf(extension->storeSettings())["network"], "127.0.0.1");
}

}  // namespace
}  // namespace VeskTest
