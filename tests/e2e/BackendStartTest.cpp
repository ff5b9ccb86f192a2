/*
 * End-to-end tests start the service process with various options and check, through its HTTP API,
 * its stderr and its log folder, how a project template is handled at start. A given template is
 * recalled before the service listens, and "-" or no option means no template. The -d network
 * option counts only without a template. A template that cannot be recalled ends the process with
 * code 1 and one Backend-ERROR line. The helpers join a log folder's files into one text and count
 * matches in it, and TempFile writes throwaway template files for the failing cases.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "E2EClient.h"
#include "E2EService.h"

using namespace e2e;

namespace {

// Joins every file of the folder into one text; the error_code overload means a missing folder
// yields empty text instead of throwing.
std::string logText(const std::filesystem::path& folder)
{
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::ifstream in(entry.path());
        text += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

std::size_t occurrences(const std::string& text, const std::string& needle)
{
    std::size_t count = 0;
    // The search resumes one past each match, so overlapping matches count too. Counting '"' in a
    // JSON list of N UUID strings gives 2N, which is how the tests below count devices.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// A file in a folder that lives as long as the object.
class TempFile {
public:
    // Process id plus a per-process counter keeps the several TempFiles of one test, and of
    // parallel test processes, apart.
    explicit TempFile(const std::string& content)
        : path(std::filesystem::temp_directory_path() / ("korvo-template-" + std::to_string(::getpid()) + "-" +
                                                          std::to_string(counter++) + ".korvo"))
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the constructor returns.
        std::ofstream(path, std::ios::binary) << content;
    }
    ~TempFile() { std::filesystem::remove(path); }
    std::filesystem::path path;

private:
    static inline int counter = 0;
};

}  // namespace

TEST(BackendStart, TheTemplateProjectIsRecalledAtStart)
{
    ServiceProcess service({"-x", defaultTemplate});
    // Recalled before the service listens: its components are loaded and its five devices adopted.
    const auto components = request(service.port(), "GET", "/api/v1/components");
    EXPECT_EQ(components.status, 200);
    EXPECT_NE(components.body.find("\"DeviceLayerImpl\""), std::string::npos) << components.body;
    EXPECT_NE(components.body.find("\"vesk\""), std::string::npos) << components.body;
    // Ten quote characters mean five device UUIDs.
    EXPECT_EQ(occurrences(request(service.port(), "GET", "/api/v1/system/devices").body, "\""), 10u);
    const auto package = request(service.port(), "GET", "/api/v1/system");
    EXPECT_EQ(package.status, 200);
    EXPECT_EQ(package.header("Content-Disposition"), "attachment; filename = \"Default_v1.0.0.xml\"");

    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(service.stderrText(), "");
    const auto log = logText(service.home().logDirectory());
    // The template load is logged exactly once, followed by a single completion line.
    EXPECT_EQ(occurrences(log, "> Load Project Template: '" + defaultTemplate + "'... \n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "> Done.\n"), 1u);
}

TEST(BackendStart, WithoutTemplateTheExtensionIsGivenTheDeviceNetwork)
{
    // "-" names no template, as does leaving the option out.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-x", "-"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(args.empty() ? "no option" : "-x -");
        ServiceProcess service(args);
        EXPECT_EQ(request(service.port(), "GET", "/api/v1/components").body, "[\"vesk\"]");
        EXPECT_EQ(request(service.port(), "GET", "/api/v1/system/devices").body, "[]");
        // The default fleet is found on the device network the extension was given, and not adopted.
        std::string unmanaged;
        // Polls at most 200 times, 50 ms apart (about 10 s), until five unmanaged devices are
        // listed; discovery takes a while after start.
        for (int i = 0; i < 200 && occurrences(unmanaged, "\"") < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            unmanaged = request(service.port(), "GET", "/api/v1/system/unmanaged_devices").body;
        }
        EXPECT_EQ(occurrences(unmanaged, "\""), 10u) << unmanaged;
        EXPECT_EQ(service.stop(), 0);
        // Without a template, the log never mentions loading one.
        EXPECT_EQ(occurrences(logText(service.home().logDirectory()), "Load Project Template"), 0u);
    }
}

TEST(BackendStart, TheDeviceNetworkOptionAppliesOnlyWithoutTemplate)
{
    {
        ServiceProcess service({"-d", "10.9.8.7"});
        const auto settings = request(service.port(), "GET", "/api/v1/components/vesk/settings").body;
        EXPECT_NE(settings.find("\"network\":\"10.9.8.7\""), std::string::npos) << settings;
    }
    {
        ServiceProcess service({"-d", "10.9.8.7", "-x", defaultTemplate});
        const auto settings = request(service.port(), "GET", "/api/v1/components/vesk/settings").body;
        EXPECT_NE(settings.find("\"network\":\"127.0.0.1\""), std::string::npos) << settings;
    }
}

TEST(BackendStart, ATemplateThatCannotBeRecalledIsABackendError)
{
    TempHome home;
    std::ifstream in(defaultTemplate, std::ios::binary);
    const std::string sound{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto withUnknownComponent = [&] {
        // The unknown component is spliced in just before the closing Components tag, so the rest
        // of the template stays valid.
        const auto at = sound.find("</Components>");
        return sound.substr(0, at) + R"(<Component name="nope"><Settings encoding="base64"/></Component>)" +
               sound.substr(at);
    }();
    const TempFile malformed("<Package><Header>"), unknownComponent(withUnknownComponent),
        hexSettings(R"(<Package><Header><Name>n</Name><Description>d</Description><Version>v</Version><Owner>o</Owner>)"
                    R"(<Timestamp>2024-01-01T00:00:00+0000</Timestamp></Header><Dependencies><Components>)"
                    R"(<Component name="vesk"><Settings encoding="hex">00</Settings></Component>)"
                    R"(</Components></Dependencies></Package>)");
    struct Case {
        std::string name;
        std::string file;
        std::string error;  // empty: any text after the category
    };
    const std::vector<Case> cases = {
        {"malformed XML", malformed.path, ""},
        {"missing file", "/nonexistent/template.korvo", "No such node (KorvoPackage)"},
        {"unknown component", unknownComponent.path, "Unable to load component 'nope'."},
        {"unknown encoding", hexSettings.path, "Unknown binary encoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = runToExit({"127.0.0.1", "-x", c.file}, home.path());
        EXPECT_EQ(r.code, 1);
        // An ASSERT failure ends the whole test, so the later cases are skipped rather than
        // checked against an unexpected error text.
        ASSERT_EQ(r.err.rfind("Backend-ERROR: ", 0), 0u) << r.err;
        // The error is exactly one line.
        EXPECT_EQ(occurrences(r.err, "\n"), 1u);
        if (!c.error.empty()) {
            EXPECT_EQ(r.err, "Backend-ERROR: " + c.error + "\n");
        }
        // A failed recall ends the process before the HTTP service starts.
        EXPECT_EQ(r.out.find("HTTP Service started"), std::string::npos);
    }
}
