#include "platform/AtomicFile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bh {
namespace {

constexpr size_t kBufferBytes = 1 << 16;

std::atomic<unsigned> g_temp_counter{0};
// Temporary files of this process whose writes are still open: the clean-up of a
// later write of the same file leaves them alone.
std::mutex g_in_flight_mutex;
std::set<std::string> g_in_flight;

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Room a temporary's name needs besides the file's own name: "." and ".tmp-<pid>-<n>"
// (10 digits each).
constexpr size_t kTempRoom = 1 + 5 + 10 + 1 + 10;

// The longest name the folder `dir_fd` takes (255 bytes when the system does not say).
size_t NameLimit(int dir_fd) {
    const long limit = ::fpathconf(dir_fd, _PC_NAME_MAX);
    return limit > static_cast<long>(kTempRoom) ? static_cast<size_t>(limit) : 255;
}

// "." + name + ".tmp-"; a name so long that the temporary's name would pass the
// folder's name limit is cut (room left for "<pid>-<n>").
std::string TempPrefix(const std::string& base, size_t name_limit) {
    std::string prefix = ".";
    prefix.append(base, 0, name_limit - kTempRoom);
    prefix.append(".tmp-");
    return prefix;
}

// Removes the temporary files that writes of `base` left behind when their process
// ended before the rename: those of processes that no longer run, and this process's
// own that no open write holds.
void RemoveLeftovers(int dir_fd, const std::string& dir, const std::string& prefix) {
    const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    const long self = static_cast<long>(::getpid());
    std::lock_guard lock(g_in_flight_mutex);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (end == name.c_str() + prefix.size() || *end != '-' || pid <= 0) continue;
        const bool gone = pid == self ? g_in_flight.count(dir + "/" + name) == 0
                                      : ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        if (gone) ::unlinkat(::dirfd(d), name.c_str(), 0);
    }
    ::closedir(d);
}

// The most symbolic links followed from the path written to the file it names (the
// kernel's own limit for a path).
constexpr int kMaxLinks = 40;

// The file a write of `path` replaces: `path` itself, or the file its symbolic links
// name, one link after the other, a relative link read from the link's own directory.
// The last link may name a file that does not exist yet (a dangling link): that file
// is the one created, and the link stays. False when the links do not end within
// kMaxLinks (a loop) or a link cannot be read; errno then says why. `links` counts
// the links followed.
bool FollowLinks(const std::string& path, std::string& file, int& links) {
    file = path;
    for (links = 0; links <= kMaxLinks; ++links) {
        struct stat st {};
        // A file yet to be made (creating it tells what else is wrong).
        if (::lstat(file.c_str(), &st) != 0) return true;
        if (!S_ISLNK(st.st_mode)) return true;
        if (links == kMaxLinks) break;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(file.c_str(), target.data(), target.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) >= target.size()) {  // the link changed while it was read
            errno = EAGAIN;
            return false;
        }
        target.resize(static_cast<size_t>(n));
        file = target.starts_with('/') ? target : DirectoryOf(file) + "/" + target;
    }
    errno = ELOOP;
    return false;
}

// The file a write of `path` replaces (FollowLinks), its folder named as the system
// resolves it (kept as given when it cannot be resolved).
bool ResolveWrittenFile(const std::string& path, std::string& file, int& links) {
    if (!FollowLinks(path, file, links)) return false;
    char resolved[PATH_MAX];
    if (::realpath(DirectoryOf(file).c_str(), resolved) == nullptr) return true;
    const std::string dir = resolved;
    file = (dir == "/" ? "" : dir) + "/" + BaseOf(file);
    return true;
}

// Whether the user may write the existing file `path` itself (not just replace it,
// which needs only the folder). Root passes every permission check, so for root the
// file's mode decides: a file without any write bit is read-only for root too.
bool UserMayWrite(int dir_fd, const std::string& name, const struct stat& st) {
    if (::geteuid() == 0) return (st.st_mode & 0222) != 0;
    return ::faccessat(dir_fd, name.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
}

}  // namespace

bool AtomicFile::NoteFailure(const std::string& what) {
    reason_ = std::strerror(errno);
    error_ = what + ": " + reason_;
    return false;
}

bool AtomicFile::Refuse(const std::string& text, const std::string& reason) {
    error_ = text;
    reason_ = reason;
    return false;
}

bool AtomicFile::RefuseUnlessRegular(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return true;
    // A directory is never replaced: say so rather than at the rename.
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return NoteFailure("cannot replace " + path_);
    }
    // Nor a FIFO, a device node or a socket: the rename would put a file in its place.
    return Refuse(path_ + " is not a regular file", "not a regular file");
}

void AtomicFile::CloseTemp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (dir_fd_ >= 0) ::close(dir_fd_);
    dir_fd_ = -1;
    buffer_.clear();
    std::lock_guard lock(g_in_flight_mutex);
    g_in_flight.erase(temp_);
    temp_.clear();
    temp_name_.clear();
}

bool AtomicFile::Open(const std::string& path) {
    Discard();
    error_.clear();
    reason_.clear();
    // Through symbolic links to the file they name, which a dangling link's write
    // creates. The folder is named as the system resolves it.
    int links = 0;
    if (!ResolveWrittenFile(path, path_, links)) {
        NoteFailure("cannot follow the symbolic links of " + path);
        path_.clear();
        return false;
    }
    dir_ = DirectoryOf(path_);
    base_ = BaseOf(path_);
    const std::string cannot_create =
        "cannot create a file in " + dir_ + (links > 0 ? ", where the link " + path + " points" : "");
    // Everything below works on names within the folder: a file whose whole path is as
    // long as the system allows has a temporary beside it all the same.
    dir_fd_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return NoteFailure(cannot_create);
    const std::string prefix = TempPrefix(base_, NameLimit(dir_fd_));
    RemoveLeftovers(dir_fd_, dir_, prefix);

    struct stat old {};
    const bool replacing = ::fstatat(dir_fd_, base_.c_str(), &old, 0) == 0;
    if (replacing && !RefuseUnlessRegular(old)) return GiveUpOpen();
    if (replacing && !UserMayWrite(dir_fd_, base_, old)) {
        Refuse(path_ + " is read-only", "read-only");
        return GiveUpOpen();
    }
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_name_ = prefix + std::to_string(::getpid()) + "-" + std::to_string(g_temp_counter++);
        // 0666 less the umask: the mode of a new file.
        fd_ = ::openat(dir_fd_, temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        NoteFailure(cannot_create);
        return GiveUpOpen();
    }
    temp_ = dir_ + "/" + temp_name_;
    {
        std::lock_guard lock(g_in_flight_mutex);
        g_in_flight.insert(temp_);
    }
    // A replaced file keeps its owner and group where the system lets the process give
    // them (root; a group of the user's own), and its mode (set after the owner, which
    // would clear the set-user and set-group bits).
    if (replacing) {
        (void)::fchown(fd_, old.st_uid, old.st_gid);
        (void)::fchmod(fd_, old.st_mode & 07777);
    }
    return true;
}

bool AtomicFile::GiveUpOpen() {
    CloseTemp();
    return false;
}

bool AtomicFile::Flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return NoteFailure("cannot write " + path_);
        }
        done += static_cast<size_t>(n);
    }
    buffer_.clear();
    return true;
}

bool AtomicFile::Write(std::string_view bytes) {
    if (fd_ < 0) {
        error_ = "no file is open for writing";
        return false;
    }
    buffer_.append(bytes.data(), bytes.size());
    return buffer_.size() < kBufferBytes || Flush();
}

bool AtomicFile::Commit() {
    if (fd_ < 0) {
        error_ = "no file is open for writing";
        return false;
    }
    bool ok = Flush();
    if (ok && ::fsync(fd_) != 0) ok = NoteFailure("cannot write " + path_);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && ok) ok = NoteFailure("cannot write " + path_);
    // The file may have been replaced by another kind of node since Open.
    struct stat now {};
    if (ok && ::fstatat(dir_fd_, base_.c_str(), &now, 0) == 0) ok = RefuseUnlessRegular(now);
    if (ok && ::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, base_.c_str()) != 0)
        ok = NoteFailure("cannot replace " + path_);
    const int saved = errno;
    if (!ok) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
    if (ok) {
        const int dfd = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            (void)::fsync(dfd);
            ::close(dfd);
        }
    }
    CloseTemp();
    errno = saved;
    return ok;
}

void AtomicFile::Discard() {
    if (!temp_name_.empty() && dir_fd_ >= 0) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
    CloseTemp();
}

void AtomicFile::Abandon() {
    if (fd_ < 0) return;
    (void)Flush();
    CloseTemp();
}

bool FolderLock::Acquire(const std::string& file, int wait_ms) {
    Release();
    const int fd = ::open(DirectoryOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    int got;
    while ((got = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (got == 0 || errno != EWOULDBLOCK) {  // locked, or a file system without locks
        if (got == 0) fd_ = fd;
        else ::close(fd);
        return true;
    }
    // Another process holds it. The wait is the system's own (waiters are served as the
    // holder lets go, not by polling, which a busy writer would win every time), on a
    // thread of its own so that it can be given up: a lock that comes after that is let
    // go at once.
    struct Wait {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false, locked = false, given_up = false;
    };
    auto wait = std::make_shared<Wait>();
    std::thread([wait, fd] {
        int r;
        while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        std::lock_guard lock(wait->mutex);
        wait->done = true;
        wait->locked = r == 0;
        if (wait->given_up) ::close(fd);
        wait->done_cv.notify_one();
    }).detach();
    std::unique_lock lock(wait->mutex);
    if (wait->done_cv.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return wait->done; })) {
        if (wait->locked) fd_ = fd;
        else ::close(fd);
        return true;
    }
    wait->given_up = true;
    return false;
}

void FolderLock::Release() {
    if (fd_ >= 0) ::close(fd_);  // closing the folder ends the lock
    fd_ = -1;
}

std::string WrittenFile(const std::string& path) {
    std::string file;
    int links = 0;
    return ResolveWrittenFile(path, file, links) ? file : "";
}

void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace bh
