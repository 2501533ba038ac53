#pragma once
// Reading the files a user names. A name may stand for a FIFO, a device node or a
// directory as well as a file: what the name stands for is looked at before it is
// opened, so a FIFO or a device is refused without ever being opened (opening a device
// has effects of its own, opening a FIFO lets its writer go on); the open itself never
// waits (O_NONBLOCK) and the open file is looked at again, for a name swapped in
// between. Only a regular file is read, and no more than the one bound of its kind (a
// file at the bound is read, one byte more is refused), so a huge file, or one that a
// link turns into an endless device, is refused by name instead of loaded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bh {

// Why a file was not read.
struct ReadProblem {
    enum Kind { None, Missing, NotRegular, TooLarge, SystemError };
    Kind kind = None;
    int error = 0;       // errno of Missing and SystemError
    uint64_t limit = 0;  // the bound a TooLarge file exceeds

    explicit operator bool() const { return kind != None; }
    // The short reason: "not a regular file", "larger than 1024 KB", or the system's
    // ("No such file or directory", "Permission denied", "Is a directory").
    std::string Reason() const;
    // The whole text: "<path> is not a regular file", "<path> is larger than 1024 KB",
    // else "cannot read <path>: <the system's reason>".
    std::string Text(const std::string& path) const;
};

// "1024 KB", "64 MB", "100 bytes": a bound as the messages give it.
std::string SizeText(uint64_t bytes);

// Opens `path` (links followed) for reading when it names a regular file, checked
// before the open (nothing else is opened) and again on the open file; the descriptor
// is returned in blocking mode (reads of a regular file never wait anyway) and `size`,
// when given, gets the file's size as the system gives it. -1 and `problem` set
// otherwise (a directory is a SystemError with EISDIR).
int OpenRegularFile(const std::string& path, ReadProblem& problem, uint64_t* size = nullptr);

// Reads the whole of the regular file `path` into `out`, refusing (TooLarge, `out`
// empty) a file of more than `max_bytes`, whatever its size claims; a file of exactly
// `max_bytes` is read. On any problem `out` is empty. `out` keeps room for `spare`
// bytes more (appended without moving the text) when the file is as large as it said.
ReadProblem ReadRegularFile(const std::string& path, size_t max_bytes, std::string& out, size_t spare = 0);

// The bytes of a UTF-8 byte-order mark at the start of `text` (3), else 0. Some
// editors start every text file they save with one; the INI readers (profiles, the
// description files) read such a file as if the mark were absent.
size_t ByteOrderMarkLength(std::string_view text);

}  // namespace bh
