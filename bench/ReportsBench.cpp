// Reports and imports on a large show, against the built service:
//  1. a release 1.3 project of `frames` amplifiers with `channels` channels each and two stored
//     impedance sweeps per channel imported through POST tval/api/system?format=legacy, timed until
//     every frame is listed;
//  2. the sync job's start over all of them, each out of sync (its live name differs from the
//     project's), timed until its report arrives on the user interface's stream, with the service's
//     peak resident size before and after;
//  3. the impedance sweep CSV of every channel (GET tval/api/export_impedance_sweeps).
//
//   build/bench/ReportsBench [frames=1000] [channels=8] [points=148]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ServiceBenchSupport.h"
#include "E2EClient.h"
#include "E2EEventStream.h"
#include "E2EService.h"

using namespace e2e;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using bench::getJson;
using bench::seconds;
using bench::statusMiB;

namespace {

// A request whose answer may take longer than the client's usual ten seconds.
Response slowRequest(unsigned short port, const std::string& method, const std::string& target, const std::string& body = "")
{
    // Opens its own connection instead of going through request, sends the request with no extra
    // headers and waits up to ten minutes for the whole answer before parsing it.
    Connection c(port);
    c.send(formatRequest(method, target, {}, body));
    return parseResponse(c.readAll(std::chrono::minutes(10)));
}

// Lowercase hexadecimal text with no prefix; for example 26 gives "1a" and 255 gives "ff".
std::string hex(int n)
{
    std::ostringstream text;
    text << std::hex << n;
    return text.str();
}

// Frame n is amplifier "0:<n in hex>", whose frame id's decimal text n + 1 is the live amplifier's descriptor.
std::string legacyProject(int frames, int channels, int points)
{
    // The frames, channels and sweeps are gathered in separate strings and joined only at the end,
    // because each section must be contiguous in the document while one loop builds all three
    // together.
    std::string frameText, channelText, sweepText;
    std::string reals, imags;
    // Every sweep shares the same point lists, and the leading space is skipped for the first
    // point; with points=3 the reals are "6.5 7.5 8.5" and the imags "0.25 1.25 2.25".
    for (int p = 0; p < points; ++p) {
        reals += (p ? " " : "") + std::to_string(6 + p % 5) + ".5";
        imags += (p ? " " : "") + std::to_string(p % 3) + ".25";
    }
    for (int f = 0; f < frames; ++f) {
        std::string ids;
        for (int c = 0; c < channels; ++c) {
            // Channel ids are consecutive across frames and start at 100000; with 8 channels,
            // frame index 2 gets 100016 to 100023.
            const auto id = std::to_string(100000 + f * channels + c);
            ids += (c ? " " : "") + id;
            channelText += "<channel><id>" + id + "</id><name>Ch " + id + "</name><zone>1</zone></channel>";
            // Two sweeps per channel at different timestamps, which is why the summary reports
            // frames × channels × 2 sweeps.
            for (const char* day : {"2026-01-15T10:00:00", "2026-07-15T10:00:00"}) {
                sweepText += "<impedance_sweep><channel_id>" + id + "</channel_id><timestamp>" + day +
                             "</timestamp><dc_resistance>6.2</dc_resistance><reals>" + reals + "</reals><imags>" +
                             imags + "</imags></impedance_sweep>";
            }
        }
        // Frame n gets id n and device id "0:" plus n in hex, so frame 10 is "0:a"; its name
        // "Frame n" differs from the live amplifier's "Live n".
        frameText += "<frame><id>" + std::to_string(f + 1) + "</id><frame_type>vesk</frame_type><device_id>0:" +
                     hex(f + 1) + "</device_id><model>10</model><model_name>KA-M8</model_name><name>Frame " +
                     std::to_string(f + 1) + "</name><room>Hall</room><channels>" + ids + "</channels></frame>";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><configuration><settings><setting><project>Bench</project>"
           "</setting></settings><frames>" +
           frameText + "</frames><channels>" + channelText + "</channels><impedance_sweeps>" + sweepText +
           "</impedance_sweeps></configuration>";
}

}  // namespace

int main(int argc, char** argv)
{
    // std::stoi throws on text that is not a number, which ends the benchmark before the service
    // starts.
    const int frames = argc > 1 ? std::stoi(argv[1]) : 1000;
    const int channels = argc > 2 ? std::stoi(argv[2]) : 8;
    const int points = argc > 3 ? std::stoi(argv[3]) : 148;
    const auto count = static_cast<std::size_t>(frames);

    // The folder is declared before the service so it outlives it; the service is destroyed first
    // and is given a template inside this folder.
    TempHome folder;
    ServiceProcess service({"-x", templateWithoutDevices(folder.path())});
    const auto port = service.port();
    const auto pid = service.processId();

    // Each live amplifier's descriptor is the decimal text of f + 1, matching the id of the frame
    // that the import builds for it.
    auto world = json::array();
    for (int f = 0; f < frames; ++f) {
        world.push_back({{"serial", "BENCH-" + std::to_string(f)}, {"descriptor", std::to_string(f + 1)},
                         {"model", "KA-M8"}, {"channels", channels}, {"name", "Live " + std::to_string(f + 1)}});
    }
    const json settings = {{"network", "127.0.0.1"}, {"simulation", {{"drift", false}, {"amplifiers", world}}}};
    if (request(port, "PUT", "/api/v1/components/vesk/settings", {}, settings.dump()).status != 200) {
        std::cerr << "the fleet was refused\n";
        return 1;
    }
    // Waits until the device list holds at least the whole fleet, polling every 100 ms; the import
    // needs the live amplifiers to be present.
    if (!bench::waitFor([&] { return getJson(port, "/api/v1/devices").size() >= count; }, std::chrono::milliseconds(100))) {
        std::cerr << "the fleet was not discovered\n";
        return 1;
    }
    // A one-second pause, so the resident size is read after discovery has quieted down.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("%d amplifiers of %d channels on the network; service resident %.1f MiB\n", frames, channels,
                statusMiB(pid, "VmRSS"));

    // 1. The legacy import.
    const auto document = legacyProject(frames, channels, points);
    // One start time serves both figures: when the answer came and when every frame was listed.
    auto start = Clock::now();
    // The import of a large document can outlast the client's usual ten seconds.
    const auto imported = slowRequest(port, "POST", "/tval/api/system?format=legacy", document);
    const auto answered = seconds(Clock::now() - start);
    if (imported.status != 200) {
        std::cerr << "the import answered " << imported.status << ": " << imported.body << "\n";
        return 1;
    }
    // A frame with no "synced" field counts as in sync, because value() falls back to true.
    const auto outOfSync = [&] {
        const auto list = getJson(port, "/tval/frames");
        return static_cast<std::size_t>(
            std::count_if(list.begin(), list.end(), [](const json& f) { return f.value("synced", true) == false; }));
    };
    if (!bench::waitFor([&] { return getJson(port, "/tval/frames").size() == count; }, std::chrono::milliseconds(50))) {
        std::cerr << "the frames were not all built\n";
        return 1;
    }
    const auto built = seconds(Clock::now() - start);
    // The sweep count is computed from the arguments, not read back from the service.
    std::printf("legacy import: %.1f MiB document, %d frames x %d channels, %d sweeps: answered after %.2f s, "
                "all frames listed after %.2f s; resident %.1f MiB (peak %.1f MiB)\n",
                document.size() / 1048576.0, frames, channels, frames * channels * 2, answered, built,
                statusMiB(pid, "VmRSS"), statusMiB(pid, "VmHWM"));

    // 2. The sync start over every out-of-sync amplifier.
    if (!bench::waitFor([&] { return outOfSync() == count; }, std::chrono::milliseconds(200), std::chrono::seconds(120))) {
        // Reached after 120 s without every frame out of sync; outOfSync is asked again, so the
        // number printed may differ from the last poll.
        std::cerr << "only " << outOfSync() << " frames are out of sync\n";
        return 1;
    }
    // The stream is opened before the job starts so its report cannot be missed; the pause lets
    // the stream connect before the memory figures are sampled.
    EventStream stream(port, "/tval/sse");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // VmHWM never decreases, so comparing the peak before and after shows what the sync job added.
    const double peakBefore = statusMiB(pid, "VmHWM");
    const double residentBefore = statusMiB(pid, "VmRSS");
    start = Clock::now();
    // Job id 7 is what the report filter looks for.
    const auto started = slowRequest(port, "POST", "/tval/api/job/start", R"({"id":7,"method":"sync","status":"start"})");
    if (started.status != 200) {
        std::cerr << "the sync start answered " << started.status << "\n";
        return 1;
    }
    // A report is any event whose data holds both "requests" and the quoted "7"; the wait allows
    // up to 600 s and is included in the timing.
    const auto report = stream.waitFor(
        [](const Event& e) { return e.data.find("\"requests\"") != std::string::npos && e.data.find("\"7\"") != std::string::npos; },
        std::chrono::seconds(600));
    const auto synced = seconds(Clock::now() - start);
    if (!report) {
        std::cerr << "no report of the sync start\n";
        return 1;
    }
    // The event data may carry text before the JSON, so parsing starts at the first brace.
    const auto reportJson = json::parse(report->data.substr(report->data.find('{')));
    const auto& obj = reportJson["events"][0]["obj"];
    // diff_result is itself a JSON string, so it is parsed a second time and its element count is
    // used as the number of rows; with no diff_result the count is 0.
    const auto rows = obj.contains("diff_result") ? json::parse(obj["diff_result"].get<std::string>()).size() : 0;
    std::printf("sync start over %zu out-of-sync amplifiers: report after %.2f s with %zu rows; resident %.1f -> "
                "%.1f MiB, peak %.1f -> %.1f MiB\n",
                count, synced, rows, residentBefore, statusMiB(pid, "VmRSS"), peakBefore, statusMiB(pid, "VmHWM"));

    // 3. The sweep CSV.
    std::vector<double> times;
    std::size_t bytes = 0;
    // Five runs; only the last body's size is kept, because each run exports the same sweeps.
    for (int i = 0; i < 5; ++i) {
        start = Clock::now();
        const auto csv = slowRequest(port, "GET", "/tval/api/export_impedance_sweeps");
        times.push_back(seconds(Clock::now() - start));
        if (csv.status != 200) {
            std::cerr << "the export answered " << csv.status << "\n";
            return 1;
        }
        bytes = csv.body.size();
    }
    // With five sorted times, index 5 / 2 = 2 is the median, and front and back are the minimum
    // and maximum.
    std::sort(times.begin(), times.end());
    std::printf("sweep CSV of %d channels x 2 sweeps: %.1f MiB, median %.2f s (min %.2f, max %.2f)\n",
                frames * channels, bytes / 1048576.0, times[times.size() / 2], times.front(), times.back());
    return service.stop() == 0 ? 0 : 1;
}
