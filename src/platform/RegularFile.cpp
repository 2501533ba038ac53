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

size_t ByteOrderMarkLength(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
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

namespace {

// Sorts what a stat gave: a regular file passes; a directory is EISDIR, as open(2)
// would say; anything else (FIFO, device node, socket) is NotRegular.
bool Regular(const struct stat& st, ReadProblem& problem) {
    if (S_ISREG(st.st_mode)) return true;
    if (S_ISDIR(st.st_mode)) {
        problem.kind = ReadProblem::SystemError;
        problem.error = EISDIR;
    } else {
        problem.kind = ReadProblem::NotRegular;
    }
    return false;
}

void SetSystemError(ReadProblem& problem, int error) {
    problem.kind = error == ENOENT ? ReadProblem::Missing : ReadProblem::SystemError;
    problem.error = error;
}

}  // namespace

int OpenRegularFile(const std::string& path, ReadProblem& problem, uint64_t* size) {
    problem = ReadProblem{};
    // What the path names (after its links) is looked at before anything is opened:
    // opening a device has effects of its own (a serial port's lines change) and a
    // FIFO's writer would be let go.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        SetSystemError(problem, errno);
        return -1;
    }
    if (!Regular(st, problem)) return -1;
    int fd;
    do {
        // The path may have been swapped since: O_NONBLOCK and O_NOCTTY, so that a FIFO
        // or device put there is never waited on nor made the controlling terminal,
        // and the open file is looked at again below.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetSystemError(problem, errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        SetSystemError(problem, errno);
        ::close(fd);
        return -1;
    }
    if (!Regular(st, problem)) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

ReadProblem ReadRegularFile(const std::string& path, size_t max_bytes, std::string& out, size_t spare) {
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
    // goes into the string itself, one byte more than the file claims so that its end
    // is seen without growing, and stops one byte past the bound whatever it says.
    size_t room = static_cast<size_t>(size) + 1;
    out.reserve(room + spare);
    out.resize(room);
    size_t held = 0;
    for (;;) {
        if (held == out.size()) {
            if (held > max_bytes) {
                problem.kind = ReadProblem::TooLarge;
                problem.limit = max_bytes;
                break;
            }
            const size_t grown = std::max<size_t>(held * 2, 65536);
            out.resize(std::min(grown, max_bytes + 1));
        }
        const ssize_t got = ::read(fd, out.data() + held, out.size() - held);
        if (got < 0) {
            if (errno == EINTR) continue;
            problem.kind = ReadProblem::SystemError;
            problem.error = errno;
            break;
        }
        if (got == 0) break;
        held += static_cast<size_t>(got);
    }
    ::close(fd);
    if (problem) {
        out.clear();
    } else {
        out.resize(held);
    }
    return problem;
}

}  // namespace bh
