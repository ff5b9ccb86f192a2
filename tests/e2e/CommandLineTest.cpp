/*
 * Runs the service binary as a child process with various command lines and checks its exact exit
 * codes, standard output and standard error. Short runs go through runToExit, which returns code,
 * out and err. Longer-lived instances use ServiceProcess, whose port is then probed over HTTP. The
 * usage text is compared byte for byte, and the version output and the start banner are matched
 * against versionText.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "E2EClient.h"
#include "E2EService.h"

using namespace e2e;

namespace {

// Compared with EXPECT_EQ, so every space, trailing blank and empty line here must match the
// service's output exactly.
const std::string usage =
    "\nUsage: KorvoBackendService httpnetwork httpport [options]\n"
    "\nExamples:\n"
    "       KorvoBackendService 192.168.1.1 8080\n"
    "\nOptions:\n"
    "  -h [ --help ]              Print help.\n"
    "  -b [ --httpnetwork ] arg   Http service interface address\n"
    "  -p [ --httpport ] arg      Http service port.\n"
    "  -d [ --devicenetwork ] arg Device Network interface address.\n"
    "                             * If not set, value from --httpnetwork is used.\n"
    "  -v [ --version ]           Print version information and exit.\n"
    "  -x [ --file ] arg          Template Project file to recall from start. \n"
    "                             Default is to omit.\n"
    "\n";

// A tag-like name, a commit count, then g and a hash, e.g. v1.2.0-14-gabc1234; regex_match needs
// the whole text to fit.
const std::regex versionText(R"(v[0-9A-Za-z._]+-\d+-g[0-9a-z]+)");

}  // namespace

TEST(CommandLine, HelpAndVersionEndWithZero)
{
    TempHome home;
    for (const std::string flag : {"-h", "--help"}) {
        SCOPED_TRACE(flag);
        const auto r = runToExit({flag}, home.path());
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, "");
    }
    for (const std::string flag : {"-v", "--version"}) {
        SCOPED_TRACE(flag);
        // The version flag follows a positional network address and still ends the run with code
        // 0, printing only the version.
        const auto r = runToExit({"127.0.0.1", flag}, home.path());
        EXPECT_EQ(r.code, 0);
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        // Only the final newline is cut off before matching, so any banner line ahead of the
        // version would make the match fail.
        EXPECT_TRUE(std::regex_match(r.out.substr(0, r.out.size() - 1), versionText)) << r.out;  // no banner
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandLine, VersionOfABuildFromACheckoutNamesItsCommit)
{
    // Built from a git checkout, with or without a tag, the text carries a commit count and hash.
    if (!std::filesystem::exists(std::filesystem::path(KORVO_SOURCE_DIR) / ".git")) GTEST_SKIP() << "not a git checkout";
    TempHome home;
    const auto r = runToExit({"--version"}, home.path());
    std::smatch m;
    // Stricter than versionText: the hash must be at least seven lowercase hex digits, and the
    // newline is part of the match.
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex(R"(v[0-9A-Za-z._]+-(\d+)-g([0-9a-f]{7,})\n)"))) << r.out;
    // rfind at position 0 is a prefix test; a v0.0.0- prefix marks an untagged build, whose commit
    // count must then be at least 1.
    if (r.out.rfind("v0.0.0-", 0) == 0) {
        EXPECT_GE(std::stoul(m[1].str()), 1u) << "an untagged build counts its commits";
    }
}

TEST(CommandLine, UnusableCommandLinesPrintTheErrorAndTheUsage)
{
    TempHome home;
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"-p", "8080"}, "No http network specified."},
        {{}, "No http network specified."},
        {{"--bogus"}, "unrecognised option '--bogus'"},
        {{"127.0.0.1", "-p"}, "the required argument for option '--httpport' is missing"},
        {{"127.0.0.1", "8080", "8081"}, "option '--httpport' cannot be specified more than once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto r = runToExit(c.args, home.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "CommandLine-ERROR: " + c.error + "\n");
        EXPECT_EQ(r.out, usage);
    }
}

TEST(CommandLine, ListeningFailureIsAnHttpServiceError)
{
    // Hold a port so the service cannot listen on it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 in the zeroed address lets the kernel choose a free port; getsockname then reads back
    // which one it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    TempHome home;
    // The socket is still listening during this run, so the service cannot take that port.
    const auto r = runToExit({"127.0.0.1", port}, home.path());
    ::close(fd);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "HttpService-ERROR: Error listening on provided port.\n");
    // The start line is printed before the port is opened.
    EXPECT_NE(r.out.find("HTTP Service started at 'http://127.0.0.1:" + port + "'\n"), std::string::npos);
}

TEST(CommandLine, BannerAndFreePortInTheStartLine)
{
    ServiceProcess service;  // no port given
    const std::string out = service.stdoutText();
    std::smatch m;
    // Anchored at both ends: a banner line with the version, one non-empty line, a blank line,
    // then the start line with the port, and nothing after it.
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(^Korvo Backend Service - (\S+)\n[^\n]+\n\nHTTP Service started at 'http://127\.0\.0\.1:(\d+)'\n$)")))
        << out;
    EXPECT_TRUE(std::regex_match(m[1].str(), versionText));
    EXPECT_EQ(std::stoi(m[2]), service.port());
    // OPTIONS is answered with 200 on any path, so it serves as a probe that the service is up.
    EXPECT_EQ(request(service.port(), "OPTIONS", "/").status, 200);
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(service.stderrText(), "");
}

TEST(CommandLine, ExplicitPortOptionIsUsed)
{
    unsigned short port = 0;
    {
        // The probe service stops when this block ends, and its port is then reused for the run
        // with an explicit -p.
        ServiceProcess probe;  // borrow a port the system calls free
        port = probe.port();
    }
    ServiceProcess service({"-p", std::to_string(port), "-d", "127.0.0.1"});
    EXPECT_EQ(service.port(), port);
    EXPECT_EQ(request(port, "OPTIONS", "/x").status, 200);
}
