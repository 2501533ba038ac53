#pragma once
// Files the program writes whole (the settings file, board files, uploaded images).
// The contents go to a temporary file beside the file and take its place by a rename
// only when they are complete: a reader never sees half a file, and a failed or
// abandoned write leaves the old file as it was.
//
// Only a regular file is replaced: a FIFO, a device node or a socket (also at the end
// of links) is refused and stays as it was, and so is a file the user has no write
// permission for (for root: a file without any write bit). A replaced file keeps its
// permission bits and, where the system allows it, its owner and group; a new file
// gets 0666 less the umask, as any file the user creates. A write through a symbolic link (or a chain of them)
// replaces the file the link names, and the link stays; a link to a file that does not
// exist yet creates that file, in the folder the link names. Temporary files are named
// "." + file name (cut to fit the folder's name limit) + ".tmp-<process id>-<n>" and
// are reached through the folder, so a file whose path is as long as the system allows
// is written all the same; opening a file first removes those that writes of the same
// file left behind when their process ended. Messages name the file written, never
// the temporary.
#include <string>
#include <string_view>

struct stat;

namespace bh {

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile() { Discard(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Starts a new version of `path`. False when `path` is a directory ("cannot replace
    // <path>: Is a directory"), another node that is not a regular file ("<path> is not
    // a regular file"), a file the user may not write ("<path> is read-only"), when the temporary cannot be created ("cannot create a
    // file in <dir>: <system reason>", with ", where the link <path> points" before the
    // reason when a link named <dir>), or when `path`'s links do not end ("cannot follow
    // the symbolic links of <path>: Too many levels of symbolic links"); Error() says which.
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // Appends bytes (buffered). False on a write error (Error()).
    bool Write(std::string_view bytes);
    // Writes out the rest, flushes to the disk and moves the temporary over the file.
    // False (the file untouched, the temporary removed) when any of that fails.
    bool Commit();
    // Drops the new version: the temporary is removed, the file stays as it was.
    void Discard();
    // Closes the temporary and leaves it where it is, as a process that ended in the
    // middle of the write would (for tests of the clean-up).
    void Abandon();

    // Why the last failed call failed (Discard keeps it).
    const std::string& Error() const { return error_; }
    // The same reason alone, without the file: the system's ("Permission denied",
    // "No space left on device", "File too large"), "not a regular file" or "read-only".
    const std::string& Reason() const { return reason_; }
    // The file that Commit replaces (symbolic links resolved).
    const std::string& Path() const { return path_; }

private:
    bool NoteFailure(const std::string& what);  // what + ": " + the system's reason
    bool Refuse(const std::string& text, const std::string& reason);
    // True when `st`, the node at path_, is a regular file; else false, Error() saying
    // why (checked at Open and again before the rename).
    bool RefuseUnlessRegular(const struct stat& st);
    bool Flush();
    // Closes the temporary and the folder and forgets them (the file itself stays
    // where it is).
    void CloseTemp();
    // Ends a failed Open: closes what it opened; false.
    bool GiveUpOpen();

    int fd_ = -1;      // the temporary
    int dir_fd_ = -1;  // the folder of path_ (O_PATH), from Open to the end of the write
    std::string path_, dir_, base_, temp_, temp_name_, buffer_, error_, reason_;
};

// The write lock of a folder. The profile writers (settings and board files) read,
// change and replace a file while they hold the lock of its folder, so that two
// processes of the program saving into one file at once each keep the other's keys.
// The lock is the system's (flock on the folder itself): no file of its own is made,
// and it ends with the process that holds it, also one that crashed.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Locks the folder of `file`, waiting at most `wait_ms` for another holder. False
    // when another process held it all that time. A folder that cannot be opened (no
    // read permission, missing) is not locked and gives true: the write that follows
    // is still atomic and says itself what is wrong with the folder.
    bool Acquire(const std::string& file, int wait_ms);
    void Release();

private:
    int fd_ = -1;
};

// The file a write of `path` replaces: its symbolic links followed, its folder named
// as the system resolves it; "" when the links do not end.
std::string WrittenFile(const std::string& path);

// A write past the process's file-size limit (ulimit -f) then fails with "File too
// large" like any other write error, instead of ending the process. Both programs
// call it first thing.
void IgnoreFileSizeSignal();

}  // namespace bh
