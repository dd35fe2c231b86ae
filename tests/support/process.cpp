/*
 * Starts child processes for tests in two ways. run_process forks, points the child's standard
 * output and error at two pipes and its input at /dev/null, adjusts the environment and execs
 * argv. It then drains both pipes with poll until both close or the timeout passes, killing the
 * child on timeout, and reaps it in either case. RunningOstrivo instead forks the built ostrivo
 * with its output sent to two files, so it runs in the background. terminate asks it to stop with
 * SIGTERM and polls for its exit, the destructor kills and reaps whatever is still running, and
 * output reads both files back at any time.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace ostrivo::test {

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps these pipe ends out of the exec'd program; the dup2 copies onto 1 and 2 lack
    // that flag, so only the standard descriptors reach it.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        for (const auto& name : options.unset) unsetenv(name.c_str());
        for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execvp searches PATH for argv[0]; getting past it means the exec failed, and 127 is then
        // the status the parent reports.
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent closes its write ends so that read sees end of file once the child exits;
    // otherwise the loop would run until the timeout.
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // A failed poll, for instance one interrupted by a signal, loops back and rechecks the
        // deadline.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP without data still leads to a read, which returns 0 and retires that pipe; a
            // retired entry has fd -1, which poll ignores.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    // Only pipes still open after a timeout are closed here.
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return result;
}

RunningOstrivo::RunningOstrivo(const std::filesystem::path& dir, const std::map<std::string, std::string>& env,
                               const std::vector<std::string>& unset)
    : out_(dir / "out.txt"), err_(dir / "err.txt") {
    pid_ = fork();
    if (pid_ == 0) {
        int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        for (const auto& name : unset) unsetenv(name.c_str());
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        execl(OSTRIVO_BINARY, OSTRIVO_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
}

RunningOstrivo::~RunningOstrivo() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Polls every 10 ms. On exit pid_ becomes -1 so the destructor does nothing; when limit runs out
// pid_ is kept, so the destructor still kills and reaps the process.
int RunningOstrivo::terminate(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::string RunningOstrivo::output() const {
    // Each call rereads both whole files; a file that cannot be opened reads as an empty string.
    auto read = [](const std::filesystem::path& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    return read(out_) + read(err_);
}

} // namespace ostrivo::test
