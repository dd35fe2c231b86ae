// Dispatch and argument rules of the real binary. None of these cases may reach the network.
#include "support/process.h"

#include <gtest/gtest.h>

namespace ostrivo {
namespace {

using test::ProcessOptions;
using test::run_ostrivo;

// Wrong argument counts print the usage line and fail without contacting anything.
TEST(CliArgs, WrongCameraArgumentCountsPrintUsage) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"info"}, {"info", "h"}, {"meta", "h", "u"}, {"resolve", "h", "1", "u", "p", "extra"}}) {
        auto r = run_ostrivo(args);
        EXPECT_EQ(r.status, 1) << args[0] << " with " << args.size() - 1 << " arguments";
        EXPECT_EQ(r.err, "usage: <host> [port] <user> <pass>\n");
        EXPECT_EQ(r.out, "");
    }
}

// Only the exact, lower-case command words run the command line; anything else is the application's
// argument handling (which refuses to open files).
TEST(CliArgs, OtherWordsGoToTheApplication) {
    for (const char* word : {"Probe", "probes", "PROBE"}) {
        ProcessOptions options;
        options.env["GSETTINGS_BACKEND"] = "memory";
        options.timeout = std::chrono::seconds(20);
        auto r = run_ostrivo({word}, options);
        EXPECT_FALSE(r.timed_out) << word;
        EXPECT_EQ(r.out.find("WS-Discovery"), std::string::npos) << word;
        EXPECT_NE(r.status, 0) << word;
        EXPECT_NE(r.err.find("open files"), std::string::npos) << word << ": " << r.err;
    }
}

// A command maps neither GTK nor libadwaita (the window's module brings them when the application
// opens): linked back into the program, their tree of libraries would slow every command's start.
TEST(CliArgs, CommandsLoadNoToolkit) {
    ProcessOptions trace;
    trace.env["LD_TRACE_LOADED_OBJECTS"] = "1"; // the dynamic loader lists what it maps, runs nothing
    auto r = run_ostrivo({"info", "h", "u"}, trace);
    ASSERT_NE(r.out.find("libgstreamer-1.0"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libgtk-4"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libadwaita"), std::string::npos) << r.out;
}

// The filter variable: debug records appear only when asked for; colour can be forced off.
TEST(CliArgs, LogFilterFromEnvironment) {
    ProcessOptions quiet;
    quiet.unset = {"OSTRIVO_LOG"};
    auto r = run_ostrivo({"info", "h", "u"}, quiet);
    EXPECT_EQ(r.err.find("starting"), std::string::npos) << r.err;

    ProcessOptions debug;
    debug.env = {{"OSTRIVO_LOG", "debug"}, {"OSTRIVO_LOG_STYLE", "never"}};
    r = run_ostrivo({"info", "h", "u"}, debug);
    EXPECT_NE(r.err.find("[ostrivo] [debug] ostrivo "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\x1b["), std::string::npos) << "no colour codes with OSTRIVO_LOG_STYLE=never";

    ProcessOptions per_target;
    per_target.env = {{"OSTRIVO_LOG", "ostrivo=debug"}, {"OSTRIVO_LOG_STYLE", "never"}};
    r = run_ostrivo({"info", "h", "u"}, per_target);
    EXPECT_NE(r.err.find("[ostrivo] [debug]"), std::string::npos) << r.err;
}

} // namespace
} // namespace ostrivo
