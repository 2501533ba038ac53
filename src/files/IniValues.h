#pragma once
// The one text of a value in a description file (cpu.ini, flash.ini) that the program
// cannot use, and checked reads of such values. Every text names the file, the section
// and the key, and says what the key takes.
#include <cstdint>
#include <optional>
#include <string>

class TLargeIniFile;

namespace bh {

// "<file>, section [<section>], key <key>: '<value>' is not valid; it takes <takes>".
std::string IniValueText(const std::string& file, const std::string& section, const std::string& key,
                         const std::string& value, const std::string& takes);
// "<file>, section [<section>], key <key>: '<value>' is not a valid integer value": a key
// read as an integer (TLargeIniFile::ReadInteger) whose value does not convert. The
// conversion's own text (bh::InvalidIntegerText) ends it.
std::string IniIntegerText(const std::string& file, const std::string& section, const std::string& key,
                           const std::string& value);
// "<file>, section [<section>]: the key <key> is missing or empty; it takes <takes>".
std::string IniMissingText(const std::string& file, const std::string& section, const std::string& key,
                           const std::string& takes);

// "<file>, section [<section>], key <key>: the file it names, <path>, cannot be read
// (<reason>)": a key naming another file (a driver image) that is not there to read.
std::string IniFileValueText(const std::string& file, const std::string& section, const std::string& key,
                             const std::string& path, const std::string& reason);

// The key's integer value in [low, high] (decimal, or hexadecimal after "$" or "0x",
// read as an unsigned pattern: $FFFFFFFF is 4294967295); `fallback` when the key is
// missing or empty. A value that is no such number gives nullopt and `why` holds its
// IniValueText.
std::optional<int64_t> ReadIniRange(const TLargeIniFile& ini, const std::string& section, const std::string& key,
                                    int64_t fallback, int64_t low, int64_t high, const std::string& takes,
                                    std::string& why);

// The file's name as the texts give it (the path it was read from).
std::string IniFileName(const TLargeIniFile& ini);

}  // namespace bh
