#pragma once
// Buffered, read-only access to an image file: the byte reads of the ELF reader and
// the two line readings of the text formats. Memory use is one fixed buffer,
// whatever the file's size. Read errors are kept (Error()) and never look like the
// end of the file to a caller that checks them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace bh::image {

class TImageFile {
public:
    TImageFile();
    ~TImageFile();
    TImageFile(const TImageFile&) = delete;
    TImageFile& operator=(const TImageFile&) = delete;

    // Opens `path` read-only without waiting on it; False (nothing open, Reason() says
    // why) when it cannot be opened or is not a regular file (a FIFO or device node:
    // "not a regular file").
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // Size of the file when it was opened.
    uint64_t Size() const { return size_; }
    // True once a read has failed (the failure sticks until the next Open).
    bool Error() const { return error_; }
    // Why Open or a read failed: the system's reason ("Permission denied", "Is a
    // directory", ...), or "the file ends early" when it ended inside what ReadExact
    // was asked for; "" when nothing failed.
    const std::string& Reason() const { return reason_; }

    // Positions the next read at `offset` from the start of the file.
    bool Seek(uint64_t offset);
    // Reads exactly `n` bytes at the current position; False on a read error or
    // when the file ends first.
    bool ReadExact(void* dst, size_t n);

    // Line reading. `mode` 1: a line ends at CR LF, LF or a lone CR; a line longer than
    // kLongLineLimit is a read error ("a line is longer than 1024 KB").
    // `mode` 0: a line ends at LF, every CR is dropped, a line is cut after
    // kShortLineLimit characters (the rest becomes the next line) and a NUL cuts the
    // line there. In both modes the character 26 ends the file.
    // Returns False when no line is left (end of file or read error: see Error()).
    bool ReadLine(std::string& line, int mode);

    // The same line reading, handing out a view of the line: into the file buffer
    // when the line lies in it whole and holds no character the rules act on, else
    // into `scratch`. The view lasts until the next read.
    bool ReadLineView(std::string_view& line, std::string& scratch, int mode);

    // True when the file's first line ends with CR LF. Leaves the position at the
    // start of the file. A read error gives False (see Error()).
    bool FirstLineEndsWithCrLf();

    static constexpr size_t kShortLineLimit = 2048;
    static constexpr size_t kLongLineLimit = size_t{1} << 20;

private:
    // Refills the buffer; False at the end of the file or on a read error.
    bool Fill();

    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;  // file offset of buf_[0]
    bool error_ = false;
    std::string reason_;
    bool eof_ = false;  // the end of the file (or character 26) has been met
    std::unique_ptr<char[]> buf_;
    size_t begin_ = 0;  // next unread byte in buf_
    size_t end_ = 0;    // bytes held in buf_
};

// Test hook: when set, image file reads fail once this many bytes have been read
// (counted over all reads from the moment it is set). -1 turns it off.
void SetImageReadFaultForTest(long bytes_before_failure);

}  // namespace bh::image
