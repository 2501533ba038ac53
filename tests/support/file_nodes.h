#pragma once
// Nodes that are not regular files, made in a test's own folder: FIFOs, device nodes
// (root only) and a guard that keeps a test from hanging on a FIFO when a read that
// must not wait does wait.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace bhtest {

// The memory devices' numbers: "null" reads empty and takes every write, "zero" never
// ends, "full" fails every write with ENOSPC. Only the numbers are the system's; the
// node is the test's own.
enum class MemDevice : unsigned { Null = 3, Zero = 5, Full = 7 };

// Makes a character device node at `path` (root only, and the folder's file system
// must allow nodes). Returns the reason it could not, "" when made.
inline std::string MakeDeviceNode(const std::string& path, MemDevice device) {
    if (::geteuid() != 0) return "making a device node needs root";
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, static_cast<unsigned>(device))) != 0)
        return std::string("mknod failed: ") + std::strerror(errno);
    // A folder on a file system mounted nodev holds the node but cannot open it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        ::unlink(path.c_str());
        return std::string("the test folder's file system does not open device nodes: ") + std::strerror(errno);
    }
    ::close(fd);
    return "";
}

inline bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0; }

// Watches a node (after its links) for opens: Opened() tells whether anything opened it
// since the watch began or the last call. A stat, which only looks, does not count.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) watching_ = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0;
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    // False when the system gives no watch (the test cannot tell opens then).
    bool Watching() const { return watching_; }
    bool Opened() {
        bool opened = false;
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, events, sizeof events);
            if (got <= 0) break;
            for (const char* p = events; p < events + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->mask & IN_OPEN) opened = true;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return opened;
    }

private:
    int fd_;
    bool watching_ = false;
};

inline mode_t NodeType(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Runs `action` on a thread. Should it still run after a generous while (it waits on
// the FIFO `fifo`), the FIFO's other end is opened and closed, which ends any open or
// read waiting on it, and false is returned: the test fails instead of hanging.
inline bool FinishesWithoutWaitingOn(const std::string& fifo, const std::function<void()>& action) {
    std::packaged_task<void()> task(action);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    bool finished = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    while (!finished) {
        // A reader waiting in open() or read(): give it a writer that closes at once.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        // A writer waiting: give it a reader.
        const int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (rd >= 0) ::close(rd);
        if (done.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready) break;
    }
    runner.join();
    done.get();
    return finished;
}

}  // namespace bhtest
