#include "files/LargeIniFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "files/IniValues.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "platform/RegularFile.h"

namespace {

constexpr char kCtrlZ = 26;
// Zero bytes after the text let the scanner read whole 64-byte blocks.
constexpr size_t kPadding = 64;
// Sections with at least this many lines get a key hash table; shorter ones are
// scanned, which is as fast.
constexpr size_t kKeyIndexMinLines = 32;

using Line = TLargeIniFile::TIniFileLineType;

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

// Reads the whole file into `data`, followed by kPadding zero bytes; `text` gets where
// the text starts, after a UTF-8 byte-order mark, and `size` its length. False when it
// was not read (`problem` says why), and then nothing of it is kept. Only a regular
// file is read (a FIFO or a device would hold the program or never end), and one larger
// than the bound not at all.
bool ReadAll(const std::string& name, std::string& data, const char*& text, size_t& size,
             bh::ReadProblem& problem) {
    size = 0;
    problem = bh::ReadRegularFile(name, TLargeIniFile::kMaxFileBytes, data, kPadding);
    if (problem) return false;
    const size_t mark = bh::ByteOrderMarkLength(data);
    size = data.size() - mark;
    data.append(kPadding, '\0');
    text = data.data() + mark;
    return true;
}

// ---- Finding the section headers -------------------------------------------------

// Bits of one 64-byte block: bit i stands for p[i].
struct BlockMasks {
    uint64_t lf, cr, bracket, eof;
};
// Blocks are read whole: `text` is followed by kPadding zero bytes.

#define BH_ALWAYS_INLINE __attribute__((always_inline)) inline

struct PortableClassifier {
    static BH_ALWAYS_INLINE BlockMasks Classify(const char* p) {
        BlockMasks m{0, 0, 0, 0};
        for (int i = 0; i < 64; ++i) {
            const uint64_t bit = uint64_t{1} << i;
            switch (p[i]) {
                case '\n': m.lf |= bit; break;
                case '\r': m.cr |= bit; break;
                case '[': m.bracket |= bit; break;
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
        const __m128i bracket = _mm_set1_epi8('['), eof = _mm_set1_epi8(kCtrlZ);
        BlockMasks m{0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            const int shift = 16 * i;
            m.lf |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << shift;
            m.cr |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)))) << shift;
            m.bracket |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bracket))))
                         << shift;
            m.eof |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, eof)))) << shift;
        }
        return m;
    }
};

struct Avx2Classifier {
    __attribute__((target("avx2"))) static inline BlockMasks Classify(const char* p) {
        const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
        const __m256i bracket = _mm256_set1_epi8('['), eof = _mm256_set1_epi8(kCtrlZ);
        BlockMasks m{0, 0, 0, 0};
        for (int i = 0; i < 2; ++i) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            const int shift = 32 * i;
            m.lf |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)))) << shift;
            m.cr |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)))) << shift;
            m.bracket |=
                static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, bracket))))
                << shift;
            m.eof |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, eof))))
                     << shift;
        }
        return m;
    }
};

struct Avx512Classifier {
    __attribute__((target("avx512f,avx512bw"))) static inline BlockMasks Classify(const char* p) {
        const __m512i v = _mm512_loadu_si512(p);
        return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')), _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')),
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('[')), _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(kCtrlZ))};
    }
};
#endif

// Bits [from, 64) of a block.
BH_ALWAYS_INLINE uint64_t BitsFrom(size_t from) { return from >= 64 ? 0 : ~uint64_t{0} << from; }

// One pass over the text, 64 bytes at a time. A header is a line whose first byte
// is "[". Collects the offsets
// of the header lines and returns the size of the text up to a Ctrl-Z.
// `text` must be followed by 64 readable zero bytes.
template <class Classifier>
BH_ALWAYS_INLINE size_t ScanHeaders(const char* text, size_t size, std::vector<uint32_t>& headers) {
    uint64_t carry = 1;  // the text begins a line
    for (size_t block = 0; block < size; block += 64) {
        const BlockMasks m = Classifier::Classify(text + block);
        uint64_t keep = size - block >= 64 ? ~uint64_t{0} : ~BitsFrom(size - block);
        if (m.eof & keep) {
            // Ctrl-Z ends the file.
            const size_t at = static_cast<size_t>(__builtin_ctzll(m.eof & keep));
            size = block + at;
            keep = ~BitsFrom(at);
        }
        // A line starts after every CR and LF: after the CR of a CR LF pair stands the
        // LF, which is no "[".
        const uint64_t ends = (m.lf | m.cr) & keep;
        const uint64_t starts = (ends << 1) | carry;
        carry = ends >> 63;
        uint64_t heads = starts & m.bracket & keep;
        while (heads != 0) {
            headers.push_back(static_cast<uint32_t>(block + static_cast<size_t>(__builtin_ctzll(heads))));
            heads &= heads - 1;
        }
    }
    return size;
}

using ScanFunction = size_t (*)(const char*, size_t, std::vector<uint32_t>&);

size_t ScanPortable(const char* t, size_t n, std::vector<uint32_t>& h) { return ScanHeaders<PortableClassifier>(t, n, h); }
#if defined(__x86_64__)
size_t ScanSse2(const char* t, size_t n, std::vector<uint32_t>& h) { return ScanHeaders<Sse2Classifier>(t, n, h); }
__attribute__((target("avx2"))) size_t ScanAvx2(const char* t, size_t n, std::vector<uint32_t>& h) {
    return ScanHeaders<Avx2Classifier>(t, n, h);
}
__attribute__((target("avx512f,avx512bw"))) size_t ScanAvx512(const char* t, size_t n, std::vector<uint32_t>& h) {
    return ScanHeaders<Avx512Classifier>(t, n, h);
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

// ---- Lines ------------------------------------------------------------------------

// Calls visit(start, end) for each non-empty line of text[from, to), `end` after the
// trailing blanks are removed (a line keeps at least one character).
template <class Visit>
void ForEachLine(const char* text, size_t from, size_t to, Visit&& visit) {
    size_t p = from;
    while (p < to) {
        size_t q = p;
        while (q < to && text[q] != '\n' && text[q] != '\r') ++q;
        const size_t start = p;
        size_t end = q;
        p = q < to ? q + ((text[q] == '\r' && q + 1 < to && text[q + 1] == '\n') ? 2 : 1) : to;
        if (end == start) continue;
        while (end - start > 1 && text[end - 1] == ' ') --end;
        visit(start, end);
    }
}

}  // namespace

struct TLargeIniFile::Body {
    std::vector<TIniFileLineType> lines;
    std::vector<uint32_t> slots;  // key hash table (index + 1) for long sections, else empty
};

struct TLargeIniFile::Lazy {
    explicit Lazy(size_t sections) : bodies(std::make_unique<std::atomic<Body*>[]>(sections)), count(sections) {}
    ~Lazy() {
        for (size_t i = 0; i < count; ++i) delete bodies[i].load();
    }
    std::mutex mutex;  // held while a body is built
    std::unique_ptr<std::atomic<Body*>[]> bodies;
    size_t count;
};

TLargeIniFile::TLargeIniFile(const std::string& FileName) : fileName_(FileName) {
    size_t size = 0;
    bh::ReadProblem problem;
    storage_ = std::make_unique<std::string>();
    if (!ReadAll(FileName, *storage_, text_, size, problem)) {
        failed_ = true;
        failure_ = "Error reading " + FileName + ": " + problem.Reason();
        bh::ShowError(failure_);
    }
    if (text_) FindHeaders(size);
    BuildSectionIndex();
    lazy_ = std::make_unique<Lazy>(Sections.size());
}

TLargeIniFile::~TLargeIniFile() = default;
TLargeIniFile::TLargeIniFile(TLargeIniFile&&) noexcept = default;
TLargeIniFile& TLargeIniFile::operator=(TLargeIniFile&&) noexcept = default;

void TLargeIniFile::FindHeaders(size_t size) {
    const char* text = text_;
    std::vector<uint32_t> headers;
    headers.reserve(size / 256 + 16);
    size_ = PickScanner()(text, size, headers);
    Sections.reserve(headers.size());
    for (size_t i = 0; i < headers.size(); ++i) {
        const size_t start = headers[i];
        // The name runs to the first "]" (trailing blanks are never "]"); without one it is empty.
        size_t close = 0;
        size_t end = start + 1;
        for (; end < size_; ++end) {
            const char c = text[end];
            if (c == ']' && close == 0) close = end;
            if (c == '\n' || c == '\r') break;
        }
        size_t body = end;
        if (body < size_) body += (text[body] == '\r' && body + 1 < size_ && text[body + 1] == '\n') ? 2 : 1;
        const size_t name_length = close != 0 ? close - start - 1 : 0;
        const size_t body_end = i + 1 < headers.size() ? headers[i + 1] : size_;
        Sections.push_back({std::string_view(text + start + 1, name_length), static_cast<uint32_t>(body),
                            static_cast<uint32_t>(std::max(body, body_end))});
    }
}

void TLargeIniFile::BuildSectionIndex() {
    const uint32_t table_size = TableSizeFor(Sections.size());
    section_slots_.assign(table_size, 0);
    const uint32_t mask = table_size - 1;
    for (uint32_t s = 0; s < Sections.size(); ++s) {
        const std::string_view name = Sections[s].Name;
        uint32_t slot = static_cast<uint32_t>(HashBytes(name)) & mask;
        bool first_of_name = true;
        while (section_slots_[slot] != 0) {
            if (Sections[section_slots_[slot] - 1].Name == name) {
                first_of_name = false;  // a later section of the same name is never searched
                break;
            }
            slot = (slot + 1) & mask;
        }
        if (first_of_name) section_slots_[slot] = s + 1;
    }
}

uint32_t TLargeIniFile::LineCount() const {
    uint32_t count = 0;
    if (text_) ForEachLine(text_, 0, size_, [&](size_t, size_t) { ++count; });
    return count;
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

const TLargeIniFile::Body& TLargeIniFile::BodyOf(uint32_t s) const {
    std::atomic<Body*>& entry = lazy_->bodies[s];
    if (const Body* ready = entry.load(std::memory_order_acquire)) return *ready;
    std::lock_guard lock(lazy_->mutex);
    if (const Body* ready = entry.load(std::memory_order_relaxed)) return *ready;

    auto body = std::make_unique<Body>();
    const char* text = text_;
    // No line of a section body starts with "[": such a line is the next header.
    ForEachLine(text, Sections[s].BodyStart, Sections[s].BodyEnd, [&](size_t start, size_t end) {
        const void* eq = std::memchr(text + start, '=', end - start);
        if (eq) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(eq) - text);
            body->lines.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(at - start),
                                   static_cast<uint32_t>(end - at - 1)});
        } else {
            body->lines.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(end - start), 0});
        }
    });
    if (body->lines.size() >= kKeyIndexMinLines) {
        const uint32_t size = TableSizeFor(body->lines.size());
        const uint32_t mask = size - 1;
        body->slots.assign(size, 0);
        for (uint32_t i = 0; i < body->lines.size(); ++i) {
            const std::string_view key = KeyOf(body->lines[i]);
            uint32_t k = static_cast<uint32_t>(HashBytes(key)) & mask;
            bool seen = false;
            while (body->slots[k] != 0) {
                if (KeyOf(body->lines[body->slots[k] - 1]) == key) {
                    seen = true;  // the first of equal keys stays
                    break;
                }
                k = (k + 1) & mask;
            }
            if (!seen) body->slots[k] = i + 1;
        }
    }
    Body* ready = body.release();
    entry.store(ready, std::memory_order_release);
    return *ready;
}

std::string TLargeIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                      const std::string& Default) const {
    const long s = FindSection(Section);
    if (s < 0) return Default;
    const Body& body = BodyOf(static_cast<uint32_t>(s));
    const std::string_view key = Ident;
    if (!body.slots.empty()) {
        const uint32_t mask = static_cast<uint32_t>(body.slots.size()) - 1;
        uint32_t k = static_cast<uint32_t>(HashBytes(key)) & mask;
        while (body.slots[k] != 0) {
            const TIniFileLineType& line = body.lines[body.slots[k] - 1];
            if (KeyOf(line) == key) return std::string(ValueOf(line));
            k = (k + 1) & mask;
        }
        return Default;
    }
    for (const TIniFileLineType& line : body.lines) {
        if (line.KeyLength == key.size() && KeyOf(line) == key) return std::string(ValueOf(line));
    }
    return Default;
}

int32_t TLargeIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                                   int32_t Default) const {
    const std::string value = ReadString(Section, Ident, "");
    if (value.empty()) return Default;
    if (const std::optional<int32_t> number = bh::TryStrToInt(value)) return *number;
    throw bh::EConvertError(bh::IniIntegerText(bh::IniFileName(*this), Section, Ident, value));
}

int LargeIniFileScannerForTest(int level) {
    const int previous = g_scanner_limit.exchange(level);
    return std::min(previous, BestScanner());
}
