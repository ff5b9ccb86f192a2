// Amplifiers over OCP.1 against the same amplifiers simulated in process, through the built service:
// the simulator's OCP.1 front runs in this process with the fleet (KA-P8, 8 channels each, no drift),
// and the service's "vesk" component either reaches it through the OCP.1 driver (one link per
// amplifier on 127.0.0.1) or simulates the same fleet itself. For each:
//  1. start → every amplifier listed and readable (for OCP.1: connected, tree and values fetched,
//     subscribed);
//  2. GET /api/v1/devices/{id}/objects round-robin over the fleet, one request after another: median,
//     p99 and requests per second;
//  3. write → event: PUTs of a channel's gain through the native API, each timed from sending the
//     request to reading the object's event from a subscribed native stream;
//  4. the service's resident size.
// Usage: Ocp1FleetBench [amplifiers=200] [samples=200]
#include <chrono>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "E2EClient.h"
#include "E2EEventStream.h"
#include "E2EService.h"
#include "ServiceBenchSupport.h"
#include "SimFront.h"

using namespace e2e;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using bench::figures;
using bench::getJson;
using bench::milliseconds;

namespace {

json simulation(int amplifiers)
{
    json fleet = json::array();
    for (int i = 0; i < amplifiers; ++i) {
        fleet.push_back({{"serial", "VSK-O" + std::to_string(100000 + i)}, {"model", "KA-P8"}, {"channels", 8}});
    }
    return {{"network", "127.0.0.1"}, {"simulation", {{"time_scale", 0.01}, {"drift", false}, {"amplifiers", fleet}}}};
}

json ocp1Settings(const std::vector<Ocp1SimFront::DeviceEndpoint>& endpoints)
{
    json devices = json::array();
    for (const auto& endpoint : endpoints) devices.push_back("127.0.0.1:" + std::to_string(endpoint.port));
    return {{"network", "127.0.0.1"}, {"driver", "ocp1"}, {"ocp1", {{"devices", devices}}}};
}

void run(const std::string& label, const json& veskSettings, std::size_t amplifiers, int samples)
{
    TempHome folder;
    const auto start = Clock::now();
    ServiceProcess service({"-x", templateWithVeskSettings(folder.path(), veskSettings.dump())});
    const auto port = service.port();
    std::vector<std::string> devices;
    bench::waitFor(
        [&] {
            const auto list = getJson(port, "/api/v1/devices");
            if (list.size() < amplifiers) return false;
            for (const auto& device : list) {
                if (device.value("State", "") == "notready") return false;
            }
            devices.clear();
            for (const auto& device : list) devices.push_back(device["UUID"]);
            return true;
        },
        std::chrono::milliseconds(20));
    const auto listed = Clock::now() - start;
    std::cout << label << ": " << amplifiers << " amplifiers listed and ready " << bench::seconds(listed)
              << " s after start; RSS " << bench::statusMiB(service.processId(), "VmRSS") << " MiB" << std::endl;

    std::vector<double> objectsMs;
    std::size_t bytes = 0;
    const auto readStart = Clock::now();
    for (int i = 0; i < samples; ++i) {
        const auto& device = devices[static_cast<std::size_t>(i) % devices.size()];
        const auto t = Clock::now();
        const auto r = request(port, "GET", "/api/v1/devices/" + device + "/objects");
        if (r.status != 200) throw std::runtime_error("objects answered " + std::to_string(r.status) + ": " + r.body);
        objectsMs.push_back(milliseconds(Clock::now() - t));
        bytes += r.body.size();
    }
    const double readSeconds = bench::seconds(Clock::now() - readStart);
    std::cout << label << ": GET objects " << figures(objectsMs) << ", " << samples / readSeconds << " per second, "
              << bytes / samples / 1024 << " KiB each" << std::endl;

    // A gain of the first amplifier, subscribed on a native stream.
    int gain = 0;
    for (const auto& object : getJson(port, "/api/v1/devices/" + devices[0] + "/objects")) {
        if (object.value("Role", "") == "Dev.Channels.0.Attenuation") gain = object["ObjectNumber"];
    }
    if (gain == 0) throw std::runtime_error("no gain object");
    const std::string object = "/api/v1/devices/" + devices[0] + "/objects/" + std::to_string(gain);
    EventStream stream(port);
    if (subscription(port, "POST", object + "/subscriptions", stream.connectionId(), R"({"DefLevel":1,"EventIndex":1})")
            .status != 200)
        throw std::runtime_error("subscription refused");
    std::vector<double> eventMs;
    for (int i = 0; i < samples; ++i) {
        const double value = -1.0 - (i % 20);
        const auto t = Clock::now();
        const auto r = request(port, "PUT", object, {}, json{{"Gain", value}}.dump());
        if (r.status != 200) throw std::runtime_error("write answered " + std::to_string(r.status) + ": " + r.body);
        const auto event = stream.waitFor(
            [&](const Event& e) {
                return e.name == "Device.Event" && e.json().at("Data").at("PropertyValue") == value;
            },
            std::chrono::seconds(5));
        // Consecutive values differ, so every write changes the gain and raises an event.
        if (!event) throw std::runtime_error("no event for the write");
        eventMs.push_back(milliseconds(Clock::now() - t));
    }
    std::cout << label << ": write → event " << figures(eventMs) << "; RSS "
              << bench::statusMiB(service.processId(), "VmRSS") << " MiB" << std::endl;
    if (service.stop() != 0) throw std::runtime_error("the service did not stop cleanly");
}

}  // namespace

int main(int argc, char** argv)
{
    const int amplifiers = argc > 1 ? std::stoi(argv[1]) : 200;
    const int samples = argc > 2 ? std::stoi(argv[2]) : 200;
    const auto fleet = simulation(amplifiers);

    run("in process", fleet, static_cast<std::size_t>(amplifiers), samples);

    const auto text = fleet.dump();
    auto front = Ocp1SimFront::SimFront::start({text.begin(), text.end()});
    bench::waitFor([&] { return front->endpoints().size() == static_cast<std::size_t>(amplifiers); },
                   std::chrono::milliseconds(20));
    run("over OCP.1", ocp1Settings(front->endpoints()), static_cast<std::size_t>(amplifiers), samples);
    front->stop();
    return 0;
}
