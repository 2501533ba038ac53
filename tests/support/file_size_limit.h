#pragma once
// Writes that fail for real: a piece of a test run in a child process whose files may
// not grow past a limit, and a count of what a folder holds afterwards (no temporary
// left). No Qt and no program code: the Romfold tests include it too.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace bhtest {

// What the child did: its wait status and the text it sent back.
struct LimitedRun {
    bool ran = false;  // the pipe and the child were made and the child was waited for
    int status = 0;    // the child's wait status
    std::string text;  // the text `body` gave
};

// What a child does with SIGXFSZ, the signal a write past the limit raises: ignore it
// (the write then fails with the system's reason), or leave the system's default, which
// ends the process unless the program's own code ignores the signal.
enum class SizeSignal { Ignored, Default };

// Sets the limit and the signal in a child process about to run a test's body or a
// program. False when the limit cannot be set.
inline bool LimitFileSize(rlim_t bytes, SizeSignal signal_in_child) {
    ::signal(SIGXFSZ, signal_in_child == SizeSignal::Ignored ? SIG_IGN : SIG_DFL);
    const struct rlimit limit {bytes, bytes};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Runs `body` in a child process whose files may not grow past `bytes` (by default
// SIGXFSZ ignored, so that a write past the limit fails with the system's reason
// instead of ending the child). `body` sets the text handed back and returns the
// child's exit code; a child that cannot set the limit exits with 99.
inline LimitedRun RunUnderFileSizeLimit(rlim_t bytes, const std::function<int(std::string& text)>& body,
                                        SizeSignal signal_in_child = SizeSignal::Ignored) {
    LimitedRun run;
    int pipefd[2];
    if (::pipe(pipefd) != 0) return run;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return run;
    }
    if (child == 0) {
        ::close(pipefd[0]);
        if (!LimitFileSize(bytes, signal_in_child)) ::_exit(99);
        std::string text;
        const int code = body(text);
        (void)!::write(pipefd[1], text.data(), text.size());
        ::_exit(code);
    }
    ::close(pipefd[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipefd[0], buffer, sizeof buffer)) > 0;) run.text.append(buffer, static_cast<size_t>(n));
    ::close(pipefd[0]);
    run.ran = ::waitpid(child, &run.status, 0) == child;
    return run;
}

// How many entries `dir` holds.
inline size_t EntriesIn(const std::filesystem::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

}  // namespace bhtest
