// --help, -h and --version as a person types them, on the real binary; --help-all stays the
// application's own.
#include "support/process.h"
#include "version.h"

#include <gtest/gtest.h>

namespace ostrivo {
namespace {

using test::ProcessOptions;
using test::run_ostrivo;

// The short usage lists every command with its arguments and points to the manual page, without
// starting the application (which would need a display and answer with its own option list).
TEST(CliHelp, HelpListsTheCommandsAndTheManualPage) {
    for (const char* word : {"--help", "-h"}) {
        auto r = run_ostrivo({word});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.err, "") << word;
        for (const char* line : {"ostrivo probe [--json]", "ostrivo info [--json] HOST [PORT] USER PASS",
                                 "ostrivo meta [--json] HOST [PORT] USER PASS",
                                 "ostrivo resolve [--json] HOST [PORT] USER PASS", "--help-all", "man ostrivo"})
            EXPECT_NE(r.out.find(line), std::string::npos) << word << " lacks " << line << ":\n" << r.out;
        EXPECT_EQ(r.out.find("--gapplication-service"), std::string::npos) << word;
    }
}

// --version answered "Unknown option --version" before; it is the project's version, as the About
// window shows it.
TEST(CliHelp, VersionPrintsTheProjectVersion) {
    auto r = run_ostrivo({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("ostrivo ") + kVersion + "\n");
    EXPECT_EQ(r.err, "");
}

// The application's own options are still listed by its own help, and are not taken over.
TEST(CliHelp, HelpAllStaysTheApplications) {
    ProcessOptions options;
    options.env["GSETTINGS_BACKEND"] = "memory";
    options.timeout = std::chrono::seconds(20);
    auto r = run_ostrivo({"--help-all"}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("--gapplication-service"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("man ostrivo"), std::string::npos) << r.out;
}

} // namespace
} // namespace ostrivo
