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

const std::string defaultTemplate = KORVO_SOURCE_DIR "/share/templates/default.korvo";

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
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// A file in a folder that lives as long as the object.
class TempFile {
public:
    explicit TempFile(const std::string& content)
        : path(std::filesystem::temp_directory_path() / ("korvo-template-" + std::to_string(::getpid()) + "-" +
                                                          std::to_string(counter++) + ".korvo"))
    {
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
    EXPECT_EQ(request(service.port(), "OPTIONS", "/").status, 200);
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(service.stderrText(), "");
    const auto log = logText(service.home().logDirectory());
    EXPECT_EQ(occurrences(log, "> Load Project Template: '" + defaultTemplate + "'... \n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "> Done.\n"), 1u);
    // The template's five amplifiers are re-created before the service listens.
    const auto load = log.find("Load Project Template");
    const auto listen = log.find("Run HTTP Service.");
    ASSERT_NE(listen, std::string::npos);
    EXPECT_EQ(occurrences(log.substr(load, listen - load), "Created new device ["), 5u);
}

TEST(BackendStart, WithoutTemplateTheExtensionIsGivenTheDeviceNetwork)
{
    // "-" names no template, as does leaving the option out.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-x", "-"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(args.empty() ? "no option" : "-x -");
        ServiceProcess service(args);
        // The default fleet is discovered on the device network the extension was given.
        std::string log;
        for (int i = 0; i < 200 && occurrences(log, "Created new device [") < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            log = logText(service.home().logDirectory());
        }
        EXPECT_EQ(service.stop(), 0);
        log = logText(service.home().logDirectory());
        EXPECT_EQ(occurrences(log, "Load Project Template"), 0u);
        EXPECT_EQ(occurrences(log, "Created new device ["), 5u) << log;
    }
}

TEST(BackendStart, ATemplateThatCannotBeRecalledIsABackendError)
{
    TempHome home;
    std::ifstream in(defaultTemplate, std::ios::binary);
    const std::string sound{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto withUnknownComponent = [&] {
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
        {"missing file", "/nonexistent/template.korvo", "No package element."},
        {"unknown component", unknownComponent.path, "Unable to load component 'nope'."},
        {"unknown encoding", hexSettings.path, "Unknown binary encoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = runToExit({"127.0.0.1", "-x", c.file}, home.path());
        EXPECT_EQ(r.code, 1);
        ASSERT_EQ(r.err.rfind("Backend-ERROR: ", 0), 0u) << r.err;
        EXPECT_EQ(occurrences(r.err, "\n"), 1u);
        if (!c.error.empty()) {
            EXPECT_EQ(r.err, "Backend-ERROR: " + c.error + "\n");
        }
        EXPECT_EQ(r.out.find("HTTP Service started"), std::string::npos);
    }
}
