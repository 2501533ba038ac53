#pragma once
// Read-only reader of the device description files (cpu.ini, flash.ini): the whole
// file is read once when the reader is created; lookups are exact (case-sensitive).
#include <cstdint>
#include <string>
#include <vector>

class TLargeIniFile {
public:
    // Reads FileName (a full path). An unreadable file shows "Error reading <FileName>"
    // once and leaves a reader whose Failed() is true (lines read up to the error are kept).
    explicit TLargeIniFile(const std::string& FileName);

    bool Failed() const { return failed_; }

    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;
    // Throws bh::EConvertError for a non-empty value that is not an integer.
    int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const;

    struct TSectionListType {
        std::string Name;
        uint32_t FirstLine = 0;
    };
    struct TIniFileLineType {
        std::string Key;
        std::string Value;
    };
    uint32_t SectionCount() const { return static_cast<uint32_t>(Sections.size()); }
    uint32_t LineCount() const { return static_cast<uint32_t>(Lines.size()); }

private:
    std::vector<TSectionListType> Sections;
    std::vector<TIniFileLineType> Lines;
    bool failed_ = false;
    // implementation may add lookup indexes here
};
