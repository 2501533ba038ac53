#include "files/LargeIniFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/Convert.h"
#include "platform/Messages.h"

namespace {

constexpr char kCtrlZ = 26;
// Line offsets and table indexes are 32-bit; a larger file is refused like an
// unreadable one (description files are a few megabytes).
constexpr size_t kMaxFileBytes = size_t{1} << 30;
// Zero bytes after the text let the scanner read whole 64-byte blocks.
constexpr size_t kPadding = 64;
// Sections with at least this many lines get a key hash table; shorter ones are
// scanned, which is as fast.
constexpr uint32_t kKeyIndexMinLines = 32;

uint64_t HashBytes(std::string_view s) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (s.size() * 0xFF51AFD7ED558CCDull);
    const char* p = s.data();
    size_t n = s.size();
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 31;
        p += 8;
        n -= 8;
    }
    uint64_t tail = 0;
    for (size_t i = 0; i < n; ++i) tail |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

uint32_t TableSizeFor(size_t count) {
    uint32_t size = 16;
    while (size < count * 2) size <<= 1;
    return size;
}

// Reads the whole file into `data` (followed by kPadding zero bytes); returns false
// on any open or read error, leaving in `size` the bytes read before it.
bool ReadAll(const std::string& name, std::unique_ptr<char[]>& data, size_t& size) {
    size = 0;
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    size_t capacity = 4096;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        capacity = static_cast<size_t>(st.st_size) + 1;  // +1: end of file seen without a regrow
    }
    if (capacity > kMaxFileBytes) capacity = kMaxFileBytes;
    data = std::make_unique_for_overwrite<char[]>(capacity + kPadding);
    bool ok = true;
    for (;;) {
        if (size == capacity) {
            if (capacity >= kMaxFileBytes) {
                ok = false;
                break;
            }
            size_t bigger = capacity * 2 > kMaxFileBytes ? kMaxFileBytes : capacity * 2;
            auto grown = std::make_unique_for_overwrite<char[]>(bigger + kPadding);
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
        size += static_cast<size_t>(got);
    }
    ::close(fd);
    std::memset(data.get() + size, 0, kPadding);
    // A Ctrl-Z before the failure ends the file: the failure was never reached.
    if (!ok && std::memchr(data.get(), kCtrlZ, size) != nullptr) ok = true;
    return ok;
}

constexpr size_t kNone = ~size_t{0};

using Line = TLargeIniFile::TIniFileLineType;
using Section = TLargeIniFile::TSectionListType;

// Bits of one 64-byte block: bit i stands for p[i].
struct BlockMasks {
    uint64_t lf, cr, eq, eof;
};

#define BH_ALWAYS_INLINE __attribute__((always_inline)) inline

struct PortableClassifier {
    static BH_ALWAYS_INLINE BlockMasks Classify(const char* p) {
        BlockMasks m{0, 0, 0, 0};
        for (int i = 0; i < 64; ++i) {
            const uint64_t bit = uint64_t{1} << i;
            switch (p[i]) {
                case '\n': m.lf |= bit; break;
                case '\r': m.cr |= bit; break;
                case '=': m.eq |= bit; break;
                case kCtrlZ: m.eof |= bit; break;
                default: break;
            }
        }
        return m;
    }
};

#if defined(__x86_64__)
struct Sse2Classifier {
    static BH_ALWAYS_INLINE BlockMasks Classify(const char* p) {
        const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
        const __m128i eq = _mm_set1_epi8('='), eof = _mm_set1_epi8(kCtrlZ);
        BlockMasks m{0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            const int shift = 16 * i;
            m.lf |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << shift;
            m.cr |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)))) << shift;
            m.eq |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, eq)))) << shift;
            m.eof |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, eof)))) << shift;
        }
        return m;
    }
};

struct Avx2Classifier {
    __attribute__((target("avx2"))) static inline BlockMasks Classify(const char* p) {
        const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
        const __m256i eq = _mm256_set1_epi8('='), eof = _mm256_set1_epi8(kCtrlZ);
        BlockMasks m{0, 0, 0, 0};
        for (int i = 0; i < 2; ++i) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            const int shift = 32 * i;
            m.lf |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)))) << shift;
            m.cr |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)))) << shift;
            m.eq |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, eq)))) << shift;
            m.eof |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, eof)))) << shift;
        }
        return m;
    }
};

struct Avx512Classifier {
    __attribute__((target("avx512f,avx512bw"))) static inline BlockMasks Classify(const char* p) {
        const __m512i v = _mm512_loadu_si512(p);
        return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')), _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')),
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('=')), _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(kCtrlZ))};
    }
};
#endif

// Bits [from, 64) of a block.
BH_ALWAYS_INLINE uint64_t BitsFrom(size_t from) { return from >= 64 ? 0 : ~uint64_t{0} << from; }

// Stores the line text[start, end) (non-empty, without its line end); `equals` is
// the position of its first "=", or kNone.
BH_ALWAYS_INLINE void AddLine(const char* text, size_t start, size_t end, size_t equals, std::vector<Line>& lines,
                              std::vector<Section>& sections) {
    while (end - start > 1 && text[end - 1] == ' ') --end;
    if (text[start] == '[') {
        const void* close = std::memchr(text + start + 1, ']', end - start - 1);
        const size_t name_length =
            close ? static_cast<size_t>(static_cast<const char*>(close) - (text + start + 1)) : 0;
        lines.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(end - start), 0});
        sections.push_back({std::string_view(text + start + 1, name_length), static_cast<uint32_t>(lines.size())});
    } else if (equals != kNone) {
        // Trailing blanks are never "=", so the "=" is still inside the line.
        lines.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(equals - start),
                         static_cast<uint32_t>(end - equals - 1)});
    } else {
        lines.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(end - start), 0});
    }
}

// One pass over the text, 64 bytes at a time: bit masks of LF, CR, "=" and Ctrl-Z
// give the line ends (LF, or a CR not followed by LF) and each line's first "=".
// `text` must be followed by 64 readable zero bytes.
template <class Classifier>
BH_ALWAYS_INLINE void ScanLines(const char* text, size_t size, std::vector<Line>& lines,
                                std::vector<Section>& sections) {
    size_t start = 0;       // first byte of the current line
    size_t equals = kNone;  // first "=" of the current line
    for (size_t block = 0; block < size; block += 64) {
        const BlockMasks m = Classifier::Classify(text + block);
        uint64_t keep = size - block >= 64 ? ~uint64_t{0} : ~BitsFrom(size - block);
        if (m.eof & keep) {
            // Ctrl-Z ends the file.
            const size_t at = static_cast<size_t>(__builtin_ctzll(m.eof & keep));
            size = block + at;
            keep = ~BitsFrom(at);
        }
        // The byte after the block (text or zero padding) decides a CR in bit 63.
        const uint64_t next_lf = (m.lf >> 1) | (static_cast<uint64_t>(text[block + 64] == '\n') << 63);
        uint64_t ends = (m.lf | (m.cr & ~next_lf)) & keep;
        const uint64_t eqs = m.eq & keep;
        while (ends != 0) {
            const size_t bit = static_cast<size_t>(__builtin_ctzll(ends));
            ends &= ends - 1;
            const size_t at = block + bit;
            size_t end = at;
            // The CR of a CR LF pair (a lone CR before it would have ended a line).
            if (end > start && text[end - 1] == '\r') --end;
            if (equals == kNone) {
                const uint64_t in_line = eqs & BitsFrom(start > block ? start - block : 0) & ~BitsFrom(bit);
                if (in_line) equals = block + static_cast<size_t>(__builtin_ctzll(in_line));
            }
            if (end > start) AddLine(text, start, end, equals, lines, sections);
            equals = kNone;
            start = at + 1;
        }
        if (equals == kNone) {
            const uint64_t rest = eqs & BitsFrom(start > block ? start - block : 0);
            if (rest) equals = block + static_cast<size_t>(__builtin_ctzll(rest));
        }
    }
    if (start < size) AddLine(text, start, size, equals, lines, sections);
}

using ScanFunction = void (*)(const char*, size_t, std::vector<Line>&, std::vector<Section>&);

void ScanPortable(const char* t, size_t n, std::vector<Line>& l, std::vector<Section>& s) {
    ScanLines<PortableClassifier>(t, n, l, s);
}
#if defined(__x86_64__)
void ScanSse2(const char* t, size_t n, std::vector<Line>& l, std::vector<Section>& s) {
    ScanLines<Sse2Classifier>(t, n, l, s);
}
__attribute__((target("avx2"))) void ScanAvx2(const char* t, size_t n, std::vector<Line>& l,
                                               std::vector<Section>& s) {
    ScanLines<Avx2Classifier>(t, n, l, s);
}
__attribute__((target("avx512f,avx512bw"))) void ScanAvx512(const char* t, size_t n, std::vector<Line>& l,
                                                             std::vector<Section>& s) {
    ScanLines<Avx512Classifier>(t, n, l, s);
}
#endif

// The best scanner this processor runs (0 portable, 1 SSE2, 2 AVX2, 3 AVX-512).
int BestScanner() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f")) return 3;
    if (__builtin_cpu_supports("avx2")) return 2;
    return 1;
#else
    return 0;
#endif
}

std::atomic<int> g_scanner_limit{3};

ScanFunction PickScanner() {
    static const int best = BestScanner();
    const int level = std::min(best, g_scanner_limit.load());
#if defined(__x86_64__)
    switch (level) {
        case 3: return ScanAvx512;
        case 2: return ScanAvx2;
        case 1: return ScanSse2;
        default: break;
    }
#endif
    (void)level;
    return ScanPortable;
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
    if (text_) Parse(size);
    BuildIndexes();
}

TLargeIniFile::~TLargeIniFile() = default;
TLargeIniFile::TLargeIniFile(TLargeIniFile&&) noexcept = default;
TLargeIniFile& TLargeIniFile::operator=(TLargeIniFile&&) noexcept = default;

void TLargeIniFile::Parse(size_t size) {
    Lines.reserve(size / 12 + 16);
    PickScanner()(text_.get(), size, Lines, Sections);
}

int LargeIniFileScannerForTest(int level) {
    const int previous = g_scanner_limit.exchange(level);
    return std::min(previous, BestScanner());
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
            const std::string_view key = KeyOf(Lines[line]);
            uint32_t k = static_cast<uint32_t>(HashBytes(key)) & table.mask;
            bool seen = false;
            while (slots[k] != 0) {
                if (KeyOf(Lines[slots[k] - 1]) == key) {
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
            if (KeyOf(Lines[line]) == key) return line;
            k = (k + 1) & table.mask;
        }
        return -1;
    }
    // The section runs up to the next header line (the only lines starting with "[").
    const uint32_t first = Sections[s].FirstLine;
    const uint32_t last = s + 1 < Sections.size() ? Sections[s + 1].FirstLine - 1 : LineCount();
    for (uint32_t line = first; line < last; ++line) {
        if (Lines[line].KeyLength == key.size() && KeyOf(Lines[line]) == key) return line;
    }
    return -1;
}

std::string TLargeIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                      const std::string& Default) const {
    const long s = FindSection(Section);
    if (s < 0) return Default;
    const long line = FindKey(static_cast<uint32_t>(s), Ident);
    if (line < 0) return Default;
    return std::string(ValueOf(Lines[static_cast<size_t>(line)]));
}

int32_t TLargeIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                                   int32_t Default) const {
    const std::string value = ReadString(Section, Ident, "");
    if (value.empty()) return Default;
    return bh::StrToInt(value);
}
