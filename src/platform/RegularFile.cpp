#include "platform/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bh {

std::string SizeText(uint64_t bytes) {
    constexpr uint64_t kKb = 1024, kMb = kKb * 1024;
    if (bytes >= 4 * kMb && bytes % kMb == 0) return std::to_string(bytes / kMb) + " MB";
    if (bytes >= kKb && bytes % kKb == 0) return std::to_string(bytes / kKb) + " KB";
    return std::to_string(bytes) + " bytes";
}

std::string ReadProblem::Reason() const {
    switch (kind) {
        case None: return "";
        case NotRegular: return "not a regular file";
        case TooLarge: return "larger than " + SizeText(limit);
        case Missing:
        case SystemError: break;
    }
    return std::strerror(error);
}

std::string ReadProblem::Text(const std::string& path) const {
    if (kind == NotRegular || kind == TooLarge) return path + " is " + Reason();
    return "cannot read " + path + ": " + Reason();
}

int OpenRegularFile(const std::string& path, ReadProblem& problem, uint64_t* size) {
    problem = ReadProblem{};
    int fd;
    do {
        // O_NONBLOCK: a FIFO opens at once (without a writer too) and a device is never
        // waited on; neither is kept.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        problem.kind = errno == ENOENT ? ReadProblem::Missing : ReadProblem::SystemError;
        problem.error = errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        const bool stat_failed = st.st_mode == 0;
        ::close(fd);
        if (stat_failed) {
            problem.kind = ReadProblem::SystemError;
            problem.error = error;
        } else if (S_ISDIR(st.st_mode)) {
            problem.kind = ReadProblem::SystemError;
            problem.error = EISDIR;
        } else {
            problem.kind = ReadProblem::NotRegular;
        }
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

ReadProblem ReadRegularFile(const std::string& path, size_t max_bytes, std::string& out) {
    out.clear();
    ReadProblem problem;
    uint64_t size = 0;
    const int fd = OpenRegularFile(path, problem, &size);
    if (fd < 0) return problem;
    if (size > max_bytes) {
        ::close(fd);
        problem.kind = ReadProblem::TooLarge;
        problem.limit = max_bytes;
        return problem;
    }
    // The size is a hint only (a file of /proc says 0, a growing file more): the read
    // stops one byte past the bound whatever it says.
    if (size > 0) out.reserve(static_cast<size_t>(size));
    char buffer[65536];
    for (;;) {
        const size_t want = std::min(sizeof buffer, max_bytes + 1 - out.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            problem.kind = ReadProblem::SystemError;
            problem.error = errno;
            break;
        }
        if (got == 0) break;
        out.append(buffer, static_cast<size_t>(got));
        if (out.size() > max_bytes) {
            problem.kind = ReadProblem::TooLarge;
            problem.limit = max_bytes;
            break;
        }
    }
    ::close(fd);
    if (problem) out.clear();
    return problem;
}

}  // namespace bh
