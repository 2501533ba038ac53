#include "files/LargeIniFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Convert.h"
#include "platform/Messages.h"

namespace {

constexpr char kCtrlZ = 26;
// Line and table indexes are 32-bit; a larger file is refused like an unreadable one
// (description files are a few megabytes).
constexpr size_t kMaxFileBytes = size_t{1} << 30;
// Sections with at least this many lines get a key hash table; shorter ones are
// scanned, which is as fast.
constexpr uint32_t kKeyIndexMinLines = 12;

uint64_t HashBytes(std::string_view s) {
    // FNV-1a over 8-byte words, then a final mix.
    uint64_t h = 0xcbf29ce484222325ull ^ s.size();
    const char* p = s.data();
    size_t n = s.size();
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0x100000001b3ull;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    h = (h ^ tail) * 0x100000001b3ull;
    h ^= h >> 32;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

uint32_t TableSizeFor(size_t count) {
    uint32_t size = 16;
    while (size < count * 2) size <<= 1;
    return size;
}

// Reads the whole file; returns false on any open or read error, leaving in
// `data`/`size` the bytes read before it.
bool ReadAll(const std::string& name, std::unique_ptr<char[]>& data, size_t& size) {
    size = 0;
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    size_t capacity = 4096;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) capacity = static_cast<size_t>(st.st_size) + 1;
    if (capacity > kMaxFileBytes) capacity = kMaxFileBytes;
    data = std::make_unique_for_overwrite<char[]>(capacity);
    bool ok = true;
    for (;;) {
        if (size == capacity) {
            if (capacity >= kMaxFileBytes) {
                ok = false;
                break;
            }
            size_t bigger = capacity * 2 > kMaxFileBytes ? kMaxFileBytes : capacity * 2;
            auto grown = std::make_unique_for_overwrite<char[]>(bigger);
            std::memcpy(grown.get(), data.get(), size);
            data = std::move(grown);
            capacity = bigger;
        }
        ssize_t got = ::read(fd, data.get() + size, capacity - size);
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (got == 0) break;
        // Ctrl-Z ends the file: nothing after it is read.
        const void* eof = std::memchr(data.get() + size, kCtrlZ, static_cast<size_t>(got));
        if (eof) {
            size = static_cast<size_t>(static_cast<const char*>(eof) - data.get());
            break;
        }
        size += static_cast<size_t>(got);
    }
    ::close(fd);
    return ok;
}

}  // namespace

TLargeIniFile::TLargeIniFile(const std::string& FileName) {
    size_t size = 0;
    if (!ReadAll(FileName, text_, size)) {
        failed_ = true;
        // Keep only the complete lines read before the error.
        while (size > 0 && text_[size - 1] != '\n' && text_[size - 1] != '\r') --size;
        bh::ShowError("Error reading " + FileName);
    }
    if (text_) Parse(text_.get(), size);
    BuildIndexes();
}

TLargeIniFile::~TLargeIniFile() = default;
TLargeIniFile::TLargeIniFile(TLargeIniFile&&) noexcept = default;
TLargeIniFile& TLargeIniFile::operator=(TLargeIniFile&&) noexcept = default;

void TLargeIniFile::Parse(const char* text, size_t size) {
    // Most description lines are 15 to 40 bytes long.
    Lines.reserve(size / 24 + 16);
    const char* p = text;
    const char* const end = text + size;
    while (p < end) {
        const char* q = p;
        while (q < end && *q != '\n' && *q != '\r') ++q;
        const char* line_end = q;
        if (q < end) {
            q += (*q == '\r' && q + 1 < end && q[1] == '\n') ? 2 : 1;
        }
        const char* line = p;
        p = q;
        size_t length = static_cast<size_t>(line_end - line);
        if (length == 0) continue;
        while (length > 1 && line[length - 1] == ' ') --length;
        std::string_view whole(line, length);
        if (line[0] == '[') {
            size_t close = whole.find(']');
            std::string_view name = close == std::string_view::npos ? std::string_view(line + 1, 0)
                                                                     : whole.substr(1, close - 1);
            Lines.push_back({whole, {}});
            Sections.push_back({name, static_cast<uint32_t>(Lines.size())});
            continue;
        }
        const void* eq = std::memchr(line, '=', length);
        if (eq) {
            size_t at = static_cast<size_t>(static_cast<const char*>(eq) - line);
            Lines.push_back({whole.substr(0, at), whole.substr(at + 1)});
        } else {
            Lines.push_back({whole, {}});
        }
    }
}

void TLargeIniFile::BuildIndexes() {
    const uint32_t section_table = TableSizeFor(Sections.size());
    section_slots_.assign(section_table, 0);
    key_table_.assign(Sections.size(), KeyTable{});
    const uint32_t section_mask = section_table - 1;
    for (uint32_t s = 0; s < Sections.size(); ++s) {
        const std::string_view name = Sections[s].Name;
        uint32_t slot = static_cast<uint32_t>(HashBytes(name)) & section_mask;
        bool first_of_name = true;
        while (section_slots_[slot] != 0) {
            if (Sections[section_slots_[slot] - 1].Name == name) {
                first_of_name = false;
                break;
            }
            slot = (slot + 1) & section_mask;
        }
        if (!first_of_name) continue;  // a later section of the same name is never searched
        section_slots_[slot] = s + 1;

        const uint32_t first = Sections[s].FirstLine;
        const uint32_t last = s + 1 < Sections.size() ? Sections[s + 1].FirstLine - 1 : LineCount();
        if (last - first < kKeyIndexMinLines) continue;
        const uint32_t size = TableSizeFor(last - first);
        KeyTable table{static_cast<uint32_t>(key_slots_.size()), size - 1};
        key_slots_.resize(key_slots_.size() + size, 0);
        uint32_t* slots = key_slots_.data() + table.offset;
        for (uint32_t line = first; line < last; ++line) {
            const std::string_view key = Lines[line].Key;
            uint32_t k = static_cast<uint32_t>(HashBytes(key)) & table.mask;
            bool seen = false;
            while (slots[k] != 0) {
                if (Lines[slots[k] - 1].Key == key) {
                    seen = true;
                    break;
                }
                k = (k + 1) & table.mask;
            }
            if (!seen) slots[k] = line + 1;
        }
        key_table_[s] = table;
    }
}

long TLargeIniFile::FindSection(std::string_view name) const {
    if (Sections.empty()) return -1;
    const uint32_t mask = static_cast<uint32_t>(section_slots_.size()) - 1;
    uint32_t slot = static_cast<uint32_t>(HashBytes(name)) & mask;
    while (section_slots_[slot] != 0) {
        const uint32_t s = section_slots_[slot] - 1;
        if (Sections[s].Name == name) return s;
        slot = (slot + 1) & mask;
    }
    return -1;
}

long TLargeIniFile::FindKey(uint32_t s, std::string_view key) const {
    const KeyTable& table = key_table_[s];
    if (table.mask != 0) {
        const uint32_t* slots = key_slots_.data() + table.offset;
        uint32_t k = static_cast<uint32_t>(HashBytes(key)) & table.mask;
        while (slots[k] != 0) {
            const uint32_t line = slots[k] - 1;
            if (Lines[line].Key == key) return line;
            k = (k + 1) & table.mask;
        }
        return -1;
    }
    // The section runs up to the next header line (the only lines starting with "[").
    const uint32_t first = Sections[s].FirstLine;
    const uint32_t last = s + 1 < Sections.size() ? Sections[s + 1].FirstLine - 1 : LineCount();
    for (uint32_t line = first; line < last; ++line) {
        if (Lines[line].Key == key) return line;
    }
    return -1;
}

std::string TLargeIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                      const std::string& Default) const {
    const long s = FindSection(Section);
    if (s < 0) return Default;
    const long line = FindKey(static_cast<uint32_t>(s), Ident);
    if (line < 0) return Default;
    return std::string(Lines[static_cast<size_t>(line)].Value);
}

int32_t TLargeIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                                   int32_t Default) const {
    const std::string value = ReadString(Section, Ident, "");
    if (value.empty()) return Default;
    return bh::StrToInt(value);
}
