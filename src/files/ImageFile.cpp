#include "files/ImageFile.h"

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "platform/RegularFile.h"

namespace bh::image {
namespace {

constexpr size_t kBufferBytes = 256 * 1024;
constexpr char kEndOfFileChar = 26;

std::atomic<long> g_read_budget{-1};

// read(2) through the fault hook.
ssize_t ReadSome(int fd, char* dst, size_t n) {
    long budget = g_read_budget.load();
    if (budget >= 0) {
        if (budget == 0) {
            errno = EIO;
            return -1;
        }
        if (static_cast<long>(n) > budget) n = static_cast<size_t>(budget);
    }
    ssize_t got;
    do {
        got = ::read(fd, dst, n);
    } while (got < 0 && errno == EINTR);
    if (got > 0 && budget >= 0) g_read_budget.fetch_sub(got);
    return got;
}

}  // namespace

void SetImageReadFaultForTest(long bytes_before_failure) { g_read_budget = bytes_before_failure; }

TImageFile::TImageFile() = default;

TImageFile::~TImageFile() { Close(); }

bool TImageFile::Open(const std::string& path) {
    Close();
    error_ = false;
    eof_ = false;
    reason_.clear();
    // Without waiting: a FIFO or a device node named as an image is refused at once.
    bh::ReadProblem problem;
    uint64_t size = 0;
    const int fd = bh::OpenRegularFile(path, problem, &size);
    if (fd < 0) {
        reason_ = problem.Reason();
        return false;
    }
    fd_ = fd;
    size_ = size;
    pos_ = 0;
    begin_ = end_ = 0;
    if (!buf_) buf_.reset(new char[kBufferBytes]);  // no need to clear it
    return true;
}

void TImageFile::Close() {
    if (fd_ >= 0) ::close(fd_);  // errors while closing are of no consequence for a reader
    fd_ = -1;
    begin_ = end_ = 0;
    size_ = 0;
    pos_ = 0;
}

bool TImageFile::Seek(uint64_t offset) {
    if (fd_ < 0) return false;
    if (offset >= pos_ && offset <= pos_ + end_) {
        // Inside what the buffer holds: no system call, no re-read.
        begin_ = static_cast<size_t>(offset - pos_);
        eof_ = false;
        return true;
    }
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        error_ = true;
        return false;
    }
    pos_ = offset;
    begin_ = end_ = 0;
    eof_ = false;
    return true;
}

bool TImageFile::Fill() {
    if (fd_ < 0 || error_) return false;
    pos_ += end_;
    begin_ = end_ = 0;
    ssize_t got = ReadSome(fd_, buf_.get(), kBufferBytes);
    if (got < 0) {
        reason_ = std::strerror(errno);
        error_ = true;
        return false;
    }
    if (got == 0) return false;
    end_ = static_cast<size_t>(got);
    return true;
}

bool TImageFile::ReadExact(void* dst, size_t n) {
    char* out = static_cast<char*>(dst);
    while (n > 0) {
        if (begin_ == end_ && !Fill()) {
            if (!error_) {
                error_ = true;  // the file ended inside a structure it announced
                reason_ = "the file ends early";
            }
            return false;
        }
        size_t take = std::min(n, end_ - begin_);
        std::memcpy(out, buf_.get() + begin_, take);
        begin_ += take;
        out += take;
        n -= take;
    }
    return true;
}

bool TImageFile::ReadLineView(std::string_view& line, std::string& scratch, int mode) {
    if (!eof_ && fd_ >= 0 && !error_ && begin_ < end_) {
        // The first character below 27 (line feed, CR, NUL, the end-of-file
        // character) decides: a line feed, or CR LF in mode 1, ends a plain line that
        // can be handed out as it stands; anything else takes the full rules.
        const char* p = buf_.get() + begin_;
        const char* e = buf_.get() + end_;
        const char* q = p;
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        while (q + 8 <= e) {
            uint64_t w;
            std::memcpy(&w, q, 8);
            if ((w - kOnes * 27) & ~w & (kOnes * 0x80)) break;
            q += 8;
        }
        while (q < e && static_cast<unsigned char>(*q) >= 27) ++q;
        if (q < e) {
            const size_t body = static_cast<size_t>(q - p);
            size_t used = 0;
            if (*q == '\n' && (mode == 1 || body <= kShortLineLimit)) {
                used = body + 1;
            } else if (*q == '\r' && mode == 1 && q + 1 < e && q[1] == '\n') {
                used = body + 2;
            }
            if (used != 0) {
                line = std::string_view(p, body);
                begin_ += used;
                return true;
            }
        }
    }
    if (!ReadLine(scratch, mode)) return false;
    line = scratch;
    return true;
}

bool TImageFile::ReadLine(std::string& line, int mode) {
    line.clear();
    if (eof_ || fd_ < 0 || error_) return false;
    bool any = false;  // a character of this line (terminator included) was consumed
    if (mode == 1) {
        for (;;) {
            if (begin_ == end_ && !Fill()) {
                eof_ = true;
                return any && !error_;
            }
            const char* p = buf_.get() + begin_;
            const char* e = buf_.get() + end_;
            const char* q = p;
            while (q < e && *q != '\n' && *q != '\r' && *q != kEndOfFileChar) ++q;
            if (line.size() + static_cast<size_t>(q - p) > kLongLineLimit) {
                // No record comes near this: a file of one endless line is not loaded.
                error_ = true;
                reason_ = "a line is longer than " + bh::SizeText(kLongLineLimit);
                return false;
            }
            line.append(p, static_cast<size_t>(q - p));
            any = true;
            begin_ += static_cast<size_t>(q - p);
            if (q == e) continue;
            char c = *q;
            ++begin_;
            if (c == kEndOfFileChar) {
                eof_ = true;
                return !line.empty();
            }
            if (c == '\r') {
                // CR LF counts as one line end, a lone CR as one too.
                if (begin_ == end_ && !Fill()) {
                    if (error_) return false;
                    eof_ = true;
                    return true;
                }
                if (buf_[begin_] == '\n') ++begin_;
            }
            return true;
        }
    }
    // Mode 0: character by character, CRs dropped, cut at the length limit. Runs of
    // ordinary characters are copied at once.
    size_t stored = 0;
    for (;;) {
        if (begin_ == end_ && !Fill()) {
            eof_ = true;
            if (error_) return false;
            break;
        }
        const char* p = buf_.get() + begin_;
        const char* e = buf_.get() + end_;
        bool done = false;
        while (p < e) {
            const char* q = p;
            const char* stop = q + std::min<size_t>(static_cast<size_t>(e - q), kShortLineLimit - stored);
            while (q < stop && *q != '\n' && *q != '\r' && *q != kEndOfFileChar) ++q;
            if (q != p) {
                line.append(p, static_cast<size_t>(q - p));
                stored += static_cast<size_t>(q - p);
                any = true;
                p = q;
                if (stored == kShortLineLimit) {
                    done = true;
                    break;
                }
            }
            if (p == e) break;
            const char c = *p++;
            if (c == '\r') {
                any = true;
                continue;
            }
            if (c == '\n') {
                any = true;
            } else {
                eof_ = true;  // character 26
            }
            done = true;
            break;
        }
        begin_ = static_cast<size_t>(p - buf_.get());
        if (done) break;
    }
    size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    if (eof_ && !any) return false;
    return true;
}

bool TImageFile::FirstLineEndsWithCrLf() {
    if (!Seek(0)) return false;
    bool crlf = false;
    char previous = 0;
    bool found = false;
    while (!found) {
        if (begin_ == end_ && !Fill()) break;
        for (; begin_ < end_; ++begin_) {
            char c = buf_[begin_];
            if (c == '\n') {
                crlf = previous == '\r';
                found = true;
                break;
            }
            if (c == kEndOfFileChar) {
                found = true;
                break;
            }
            previous = c;
        }
    }
    if (!Seek(0)) return false;
    return crlf;
}

}  // namespace bh::image
