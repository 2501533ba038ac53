#pragma once
// Read-only reader of the device description files (cpu.ini, flash.ini): the whole
// file is read once when the reader is created; lookups are exact (case-sensitive).
//
// Line rules: a line ends at CR LF, LF or a lone CR; Ctrl-Z ends the file; empty
// lines are dropped; trailing blanks (character 32) are removed while the line is
// longer than one character. A line starting with "[" is a section header named by
// the text up to the first "]" (empty without one). Any other line is split at its
// first "=" into key and value, neither trimmed further; a line without "=" is a key
// with an empty value. Lines before the first header belong to no section.
// Lookups take the first section of that name, and in it the first line whose key
// matches; hash indexes make them fast without changing which line is found.
// The reader is read-only for its users and may be shared between threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TLargeIniFile {
public:
    // Description files are a few megabytes (the largest known flash.ini about 6 MB):
    // one of more than this is refused by name, unread (offsets are 32-bit anyway). A
    // file of exactly this size is read.
    static constexpr size_t kMaxFileBytes = size_t{128} << 20;

    // Reads FileName (a full path). A file that cannot be read shows "Error reading
    // <FileName>: <reason>" once (FailureText()) and leaves a reader whose Failed() is
    // true and that holds nothing of the file: it is not used. Only a regular file is
    // read, and nothing else is opened (a FIFO or device node: "not a regular file");
    // a file of more than kMaxFileBytes is refused the same way ("larger than 128 MB").
    // A UTF-8 byte-order mark at the start is read as if absent. Sections and lines
    // have no fixed limit.
    explicit TLargeIniFile(const std::string& FileName);
    ~TLargeIniFile();
    TLargeIniFile(const TLargeIniFile&) = delete;
    TLargeIniFile& operator=(const TLargeIniFile&) = delete;
    TLargeIniFile(TLargeIniFile&&) noexcept;
    TLargeIniFile& operator=(TLargeIniFile&&) noexcept;

    bool Failed() const { return failed_; }
    // The message a file that could not be read gave; "" when it was read.
    const std::string& FailureText() const { return failure_; }
    const std::string& FileName() const { return fileName_; }  // the path it was read from

    // The value of Ident in Section, or Default when the section or key is missing.
    // A key present with nothing after "=" (or without "=") yields "".
    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;
    // Default for a missing or empty value; otherwise bh::StrToInt of the value.
    // Throws bh::EConvertError for a non-empty value that is not an integer, its text
    // naming the file, the section and the key (bh::IniIntegerText).
    int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const;

    // Sections and lines refer to the reader's own copy of the file text.
    struct TSectionListType {
        std::string_view Name;
        uint32_t BodyStart = 0;  // first byte after the header line
        uint32_t BodyEnd = 0;    // first byte of the next header line, or the end of the text
    };
    // Key at Start (KeyLength bytes); the value, when there is one, follows the "=".
    struct TIniFileLineType {
        uint32_t Start = 0;
        uint32_t KeyLength = 0;
        uint32_t ValueLength = 0;
    };
    uint32_t SectionCount() const { return static_cast<uint32_t>(Sections.size()); }
    // Number of stored (non-empty) lines, section headers and lines before the first
    // header included. Counted on each call.
    uint32_t LineCount() const;

private:
    // Loading finds the section headers only; a section's lines are split into keys
    // and values the first time the section is looked up (safe from any thread).
    struct Body;
    struct Lazy;
    void FindHeaders(size_t size);
    void BuildSectionIndex();
    // Index of the first section named `name`, or -1.
    long FindSection(std::string_view name) const;
    const Body& BodyOf(uint32_t s) const;
    std::string_view KeyOf(const TIniFileLineType& line) const {
        return {text_ + line.Start, line.KeyLength};
    }
    std::string_view ValueOf(const TIniFileLineType& line) const {
        return {text_ + line.Start + line.KeyLength + 1, line.ValueLength};
    }

    // The file's bytes, zero-padded, held where a move of the reader leaves them; the
    // text (after a byte-order mark) starts at text_ and everything points into it.
    std::unique_ptr<std::string> storage_;
    const char* text_ = nullptr;
    size_t size_ = 0;               // bytes of text (up to a Ctrl-Z)
    std::vector<TSectionListType> Sections;
    bool failed_ = false;
    std::string failure_;
    std::string fileName_;
    // Open-addressing hash table of section names: index + 1 (0 = empty slot).
    std::vector<uint32_t> section_slots_;
    std::unique_ptr<Lazy> lazy_;
};

// Test hook: limits the header scanner to level `level` (0 portable, 1 SSE2, 2 AVX2,
// 3 AVX-512; the processor's best is used when lower). Returns the level in force
// before the call.
int LargeIniFileScannerForTest(int level);
