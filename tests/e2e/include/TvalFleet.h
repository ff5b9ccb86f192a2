#pragma once

// A test fixture: the built service on a project without devices, and the simulated amplifiers described
// through the extension's settings, with helpers for the user interface's routes and stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "E2EClient.h"
#include "E2EEventStream.h"
#include "E2EService.h"

namespace e2e {

using nlohmann::json;

class TvalFleet : public ::testing::Test {
protected:
    TvalFleet() : TvalFleet({}) {}
    // `environment` as ServiceProcess takes it (the process's time zone, say).
    explicit TvalFleet(std::map<std::string, std::optional<std::string>> environment)
        : service({"-x", templateWithoutDevices(templates.path())}, std::move(environment))
    {
    }
    void TearDown() override { EXPECT_EQ(service.stop(), 0) << service.stderrText(); }

    unsigned short port() const { return service.port(); }
    Response get(const std::string& target) { return request(port(), "GET", target); }
    Response post(const std::string& target, const std::string& body) { return request(port(), "POST", target, {}, body); }
    Response put(const std::string& target, const std::string& body) { return request(port(), "PUT", target, {}, body); }
    json getJson(const std::string& target)
    {
        const auto r = get(target);
        EXPECT_EQ(r.status, 200) << target << ": " << r.body;
        return r.status == 200 ? json::parse(r.body) : json();
    }

    static json amplifier(const std::string& serial, const std::string& model, json extra = json::object())
    {
        json entry = {{"serial", serial}, {"model", model}};
        entry.update(extra);
        return entry;
    }

    // These amplifiers, and no others, are on the network (fast clock, no drift unless asked) and known
    // as devices.
    void present(const std::vector<json>& amplifiers, bool drift = false)
    {
        const json settings = {{"network", "127.0.0.1"},
                               {"simulation", {{"time_scale", 0.01}, {"drift", drift}, {"amplifiers", amplifiers}}}};
        ASSERT_EQ(put("/api/v1/components/vesk/settings", settings.dump()).status, 200);
        // Found, past "notready" and with an active instance each (a refresh adopts a device without
        // one, but no frame can show it yet); one that stays short of that is the test's to explain.
        const auto ready = [this](const json& device) {
            if (device["State"] == "notready") return false;
            const auto instances = get("/api/v1/devices/" + device["UUID"].get<std::string>() + "/instances");
            if (instances.status != 200) return false;
            const auto list = json::parse(instances.body);
            return std::any_of(list.begin(), list.end(), [](const json& i) { return i["Classification"] == "Active"; });
        };
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        bool found = false;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto devices = getJson("/api/v1/devices");
            found = devices.size() == amplifiers.size();
            if (found && std::all_of(devices.begin(), devices.end(), ready)) return;
            std::this_thread::sleep_for(20ms);
        }
        if (!found) FAIL() << "the amplifiers were not found";
    }

    // The update documents of a stream's events; other events as {"text": ...}.
    static json eventOf(const Event& event)
    {
        const std::string prefix = "application/json";
        if (event.data.rfind(prefix, 0) == 0) return json::parse(event.data.substr(prefix.size()));
        return {{"text", event.data}};
    }

    // The job's status report on the stream.
    json jobReport(EventStream& stream, const std::string& body, int id, std::chrono::milliseconds wait = 10s)
    {
        const auto r = post("/tval/api/job/start", body);
        EXPECT_EQ(r.status, 200) << r.body;
        const auto event = stream.waitFor(
            [&](const Event& e) {
                const auto update = eventOf(e);
                return update.contains("events") && update["events"][0]["path"]["type"] == "requests" &&
                       update["events"][0]["obj"]["id"] == std::to_string(id);
            },
            wait);
        return event ? eventOf(*event)["events"][0]["obj"] : json();
    }

    // Adopts every amplifier found: frames for all of them.
    json refresh(EventStream& stream, int id)
    {
        return jobReport(stream, json{{"id", id}, {"method", "refresh"}}.dump(), id);
    }

    // Waits until every frame is in sync (or, with `synced` false, until one is not); false on time-out.
    bool allFramesSynced(bool synced, std::chrono::milliseconds wait = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (getJson("/tval/api/all_frames_are_synced")["all_frames_are_synced"] != synced) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    json frameOf(const std::string& serial)
    {
        for (const auto& frame : getJson("/tval/frames")) {
            if (frame.value("device_id", "") == serial) return frame;
        }
        ADD_FAILURE() << "no frame for " << serial;
        return json::object();
    }

    json channelsOf(const json& frame) { return getJson("/tval/frames/" + frame["id"].get<std::string>() + "/channels"); }

    // The events that arrive within `quiet` of each other.
    static std::vector<json> collect(EventStream& stream, std::chrono::milliseconds quiet = 400ms)
    {
        std::vector<json> events;
        while (auto event = stream.next(quiet)) events.push_back(eventOf(*event));
        return events;
    }

    static std::size_t countText(const std::vector<json>& events, const std::string& text)
    {
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [&](const json& e) { return e.value("text", "") == text; }));
    }

    // Waits for an update with an entry at `type`/`id` whose object holds every member of `members`.
    static std::optional<json> waitForUpdate(EventStream& stream, const std::string& type, const std::string& id,
                                             const json& members)
    {
        const auto event = stream.waitFor([&](const Event& e) {
            const auto update = eventOf(e);
            for (const auto& entry : update.value("events", json::array())) {
                if (entry["path"]["type"] != type || entry["path"].value("id", "") != id) continue;
                if (std::all_of(members.items().begin(), members.items().end(),
                                [&](const auto& m) { return entry["obj"].value(m.key(), json()) == m.value(); }))
                    return true;
            }
            return false;
        });
        if (!event) return std::nullopt;
        return eventOf(*event);
    }

    // The native identifier of the device whose serial number is `serial`.
    std::string deviceOf(const std::string& serial)
    {
        for (const auto& device : getJson("/api/v1/devices")) {
            const std::string uuid = device["UUID"];
            if (getJson("/api/v1/devices/" + uuid + "/objects/1").value("SerialNumber", "") == serial) return uuid;
        }
        ADD_FAILURE() << "no device " << serial;
        return "";
    }

    std::string storeProject()
    {
        const auto stored = get("/tval/api/system");
        EXPECT_EQ(stored.status, 200);
        return stored.body;
    }

    TempHome templates;
    ServiceProcess service;
};

}  // namespace e2e
