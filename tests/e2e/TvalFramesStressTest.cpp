// Frames and channels under concurrent load: reads of the lists, frame and channel writes, drifting
// values, jobs, channel blocks coming and going, native recalls and user-interface streams reconnecting,
// all at once for a bounded number of rounds.

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "TvalFleet.h"

using namespace e2e;
using nlohmann::json;

namespace {

class TvalFramesUnderLoad : public TvalFleet {};

}  // namespace

// Every request is answered within its deadline (no deadlock), with a status its race allows, and the
// service stops cleanly; built with ThreadSanitizer, a data race or a lock-order inversion ends the
// service and fails the stop.
TEST_F(TvalFramesUnderLoad, ReadsWritesJobsRecallsAndStreamsTogether)
{
    const auto fleet = [](int channels) {
        return std::vector<json>{amplifier("VSK-7701", "KA-P8"), amplifier("VSK-7702", "KA-M4", {{"channels", channels}}),
                                 amplifier("VSK-7703", "KA-204"), amplifier("VSK-7704", "KA-108")};
    };
    present(fleet(4), true);
    {
        EventStream stream(port(), "/tval/sse");
        ASSERT_EQ(refresh(stream, 1)["status"], "done");
    }
    const auto frames = getJson("/tval/frames");
    ASSERT_EQ(frames.size(), 4u);
    std::vector<std::string> frameIds, channelIds;
    for (const auto& frame : frames) {
        frameIds.push_back(frame["id"]);
        for (const auto& channel : channelsOf(frame)) channelIds.push_back(channel["id"]);
    }
    const auto measured = frameOf("VSK-7701");  // with load pilot
    const auto measuredChannels = channelsOf(measured);
    const auto package = storeProject();

    constexpr int rounds = 15;
    std::atomic<int> unexpected{0};
    const auto expect = [&](const Response& r, std::initializer_list<int> statuses, const std::string& what) {
        if (std::find(statuses.begin(), statuses.end(), r.status) != statuses.end()) return;
        ++unexpected;
        ADD_FAILURE() << what << " answered " << r.status << ": " << r.body;
    };
    const auto at = [](const std::vector<std::string>& ids, int i) { return ids[static_cast<std::size_t>(i) % ids.size()]; };

    std::vector<std::thread> clients;
    // A channel block leaving the amplifier takes its channel out of the lists at once.
    const auto read = [&](const std::string& target, std::initializer_list<int> statuses) {
        expect(request(port(), "GET", target), statuses, target);
    };
    clients.emplace_back([&] {  // the lists, and single documents that may be rebuilt meanwhile
        for (int i = 0; i < rounds * 4; ++i) {
            read("/tval/frames", {200});
            read("/tval/channels", {200});
            read("/tval/channels/" + at(channelIds, i), {200, 404});
        }
    });
    clients.emplace_back([&] {  // writes of values and attributes; a frame or channel may be rebuilt meanwhile
        for (int i = 0; i < rounds * 2; ++i) {
            expect(request(port(), "PUT", "/tval/frames/" + at(frameIds, i), {},
                           json{{"room", "R" + std::to_string(i)}, {"selected", i % 2 == 0}}.dump()),
                   {200, 404}, "frame write");
            expect(request(port(), "PUT", "/tval/channels/" + at(channelIds, i), {},
                           json{{"mute", i % 2 == 0}, {"tags", {std::to_string(i)}}}.dump()),
                   {200, 404}, "channel write");
        }
    });
    // Jobs: measurements and mute.
    clients.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            const int frame = std::stoi(measured["id"].get<std::string>());
            const int channel = std::stoi(measuredChannels[static_cast<std::size_t>(i) % 8]["id"].get<std::string>());
            const json jobs[] = {
                {{"id", 100 + i}, {"frame_id", frame}, {"method", "calibrate"}, {"channel_id", channel}, {"calibration_type", "ptg2"}},
                {{"id", 200 + i}, {"frame_id", frame}, {"method", "calibrate"}, {"channel_id", channel}},
                {{"id", 300 + i}, {"frame_id", frame}, {"method", "set_mute"}, {"channel_id", channel}, {"mute", i % 2}},
            };
            for (const auto& job : jobs) expect(request(port(), "POST", "/tval/api/job/start", {}, job.dump()), {200}, job.dump());
        }
    });
    // Soft resets while the amplifiers are replaced by settings changes and recalls. A reset waits up to
    // 15 s for its confirmation without holding the model: the other clients keep their 10 s deadlines.
    // It follows its amplifier to the instance the device has now; one whose frame a recall replaces
    // fails as a gone frame does, and one on an amplifier shown from the project (out of sync after
    // these changes) is never confirmed and ends with its time-out.
    clients.emplace_back([&] {
        const int frame = std::stoi(measured["id"].get<std::string>());
        for (int i = 0; i < 4; ++i) {
            Connection c(port());
            c.send(formatRequest("POST", "/tval/api/job/start", {},
                                 json{{"id", 400 + i}, {"frame_id", frame}, {"method", "factory_reset"}}.dump()));
            const auto r = parseResponse(c.readAll(20s));
            if (r.status == 500 && (r.body.find("Frame no longer exist") != std::string::npos ||
                                    r.body.find("Frame reset operation has timed out.") != std::string::npos))
                continue;
            expect(r, {200}, "soft reset");
        }
    });
    clients.emplace_back([&] {  // the world changes: channel blocks of one amplifier come and go, recalls
        for (int i = 0; i < rounds / 3; ++i) {
            const json settings = {{"network", "127.0.0.1"},
                                   {"simulation", {{"time_scale", 0.01}, {"drift", true}, {"amplifiers", fleet(2 + i % 3)}}}};
            expect(request(port(), "PUT", "/api/v1/components/vesk/settings", {}, settings.dump()), {200}, "settings");
            expect(request(port(), "POST", "/api/v1/system", {}, package), {200}, "native recall");
        }
    });
    clients.emplace_back([&] {  // user-interface streams come and go, some staying to receive events
        for (int i = 0; i < rounds * 2; ++i) {
            Connection stream(port());
            stream.send(formatRequest("GET", "/tval/sse"));
            if (stream.readUntil("\n\n", 10s).find("data: ") == std::string::npos) ++unexpected;
            if (i % 3 == 0) stream.readSome(50ms);
        }
    });
    for (auto& c : clients) c.join();

    EXPECT_EQ(unexpected, 0);
    // The service still serves the amplifiers it was recalled with.
    const auto after = request(port(), "GET", "/tval/frames");
    ASSERT_EQ(after.status, 200);
    EXPECT_EQ(json::parse(after.body).size(), 4u);
}
