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
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TLargeIniFile {
public:
    // Reads FileName (a full path). An unreadable file shows "Error reading <FileName>"
    // once and leaves a reader whose Failed() is true (complete lines read up to the
    // error are kept). Sections and lines have no fixed limit; a file above 1 GiB is
    // refused the same way (its complete lines up to that point are kept).
    explicit TLargeIniFile(const std::string& FileName);
    ~TLargeIniFile();
    TLargeIniFile(const TLargeIniFile&) = delete;
    TLargeIniFile& operator=(const TLargeIniFile&) = delete;
    TLargeIniFile(TLargeIniFile&&) noexcept;
    TLargeIniFile& operator=(TLargeIniFile&&) noexcept;

    bool Failed() const { return failed_; }

    // The value of Ident in Section, or Default when the section or key is missing.
    // A key present with nothing after "=" (or without "=") yields "".
    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;
    // Default for a missing or empty value; otherwise bh::StrToInt of the value.
    // Throws bh::EConvertError for a non-empty value that is not an integer.
    int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const;

    // Sections and lines refer to the reader's own copy of the file text.
    struct TSectionListType {
        std::string_view Name;
        uint32_t FirstLine = 0;  // index of the line after the header
    };
    // Key at Start (KeyLength bytes); the value, when there is one, follows the "=".
    struct TIniFileLineType {
        uint32_t Start = 0;
        uint32_t KeyLength = 0;
        uint32_t ValueLength = 0;
    };
    uint32_t SectionCount() const { return static_cast<uint32_t>(Sections.size()); }
    uint32_t LineCount() const { return static_cast<uint32_t>(Lines.size()); }

private:
    void Parse(size_t size);
    std::string_view KeyOf(const TIniFileLineType& line) const {
        return {text_.get() + line.Start, line.KeyLength};
    }
    std::string_view ValueOf(const TIniFileLineType& line) const {
        return {text_.get() + line.Start + line.KeyLength + 1, line.ValueLength};
    }
    void BuildIndexes();
    // Index of the first section named `name`, or -1.
    long FindSection(std::string_view name) const;
    // Index of the first line of section `s` whose key is `key`, or -1.
    long FindKey(uint32_t s, std::string_view key) const;

    std::unique_ptr<char[]> text_;  // file contents (zero-padded); Sections and Lines point into it
    std::vector<TSectionListType> Sections;
    std::vector<TIniFileLineType> Lines;
    bool failed_ = false;

    // Open-addressing hash tables holding index + 1 (0 = empty slot).
    std::vector<uint32_t> section_slots_;
    // Per-section key tables for sections long enough to be worth one; they live
    // side by side in key_slots_. key_table_[s] = {offset, mask} or {0, 0}.
    struct KeyTable {
        uint32_t offset = 0;
        uint32_t mask = 0;
    };
    std::vector<KeyTable> key_table_;
    std::vector<uint32_t> key_slots_;
};

// Test hook: limits the line scanner to level `level` (0 portable, 1 SSE2, 2 AVX2,
// 3 AVX-512; the processor's best is used when lower). Returns the level in force
// before the call.
int LargeIniFileScannerForTest(int level);
