#pragma once
// Runs a program (normally the real build/ostrivo) and collects what it prints.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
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

// The built ostrivo running in the background with `env` added to the inherited environment (and the
// names in `unset` removed), its standard output and error going to files in `dir`; killed when
// destroyed if still running.
class RunningOstrivo {
public:
    RunningOstrivo(const std::filesystem::path& dir, const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& unset = {});
    ~RunningOstrivo();
    RunningOstrivo(const RunningOstrivo&) = delete;
    RunningOstrivo& operator=(const RunningOstrivo&) = delete;

    pid_t pid() const { return pid_; }
    // Sends SIGTERM and waits up to `limit`; the exit status, or -1 when it had to be killed or died of
    // a signal.
    int terminate(std::chrono::milliseconds limit);
    std::string output() const; // what it printed so far, standard output then error

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
};

} // namespace ostrivo::test
