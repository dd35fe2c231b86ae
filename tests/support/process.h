#pragma once
// Runs a program (normally the real build/ostrivo) and collects what it prints.

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace ostrivo::test {

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;       // exit status, or -1 when killed by a signal
    bool timed_out = false;
};

// `env` entries are added to (or, with an empty value and `unset`, removed from) the inherited
// environment.
struct ProcessOptions {
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    std::chrono::milliseconds timeout{30000};
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// argv[0] = the built ostrivo binary.
inline ProcessResult run_ostrivo(std::vector<std::string> args, const ProcessOptions& options = {}) {
    args.insert(args.begin(), OSTRIVO_BINARY);
    return run_process(args, options);
}

} // namespace ostrivo::test
