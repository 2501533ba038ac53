#include "files/ReadS19.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "files/IOUtil.h"
#include "platform/Convert.h"
#include "platform/Messages.h"

using bh::image::TElfCheck;

TObjectReader* ObjectReader = nullptr;

namespace {

const char* const kErrorReadingFile = "Error reading file";
// Text and Intel HEX images address 32 bits: data may not run past the top.
const char* const kPastTop = "data past $FFFFFFFF";
const char* const kNotAnImage = "not an S-record, Intel HEX or ELF file";
const char* const kNoDataRecords = "the file holds no data records";
const char* const kEmptyBeforeRecords = "an empty line before the first record";

std::string Plural(size_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// An S-record line that ends before the bytes its count announces (address, data
// and checksum).
std::string TruncatedSrecord(size_t expected, size_t held) {
    return "truncated S-record (its count says " + Plural(expected, "byte") + (expected == 1 ? " follows" : " follow") +
           ", the line holds " + std::to_string(held) + ")";
}

// An Intel HEX line that ends before its data and checksum.
std::string TruncatedHexRecord(size_t data, size_t held) {
    return "truncated Intel HEX record (" + Plural(data, "data byte") + " and the checksum after the header, the line holds " +
           Plural(held, "byte") + ")";
}

// A record whose checksum does not match. When the line holds more than the count
// says, the count is the likely fault: the message says so.
std::string BadChecksum(const char* kind, size_t expected, size_t held) {
    std::string text = std::string("bad ") + kind + " checksum";
    if (held > expected)
        text += " (the count says " + Plural(expected, "byte") + ", the line holds " + std::to_string(held) + ")";
    return text;
}

// Two characters of a record at `pos` that are not a hexadecimal byte; `what` names
// the field ("data byte 3", "the checksum").
std::string BadHexPair(std::string_view line, size_t pos, const std::string& what) {
    std::string text(1, '\'');
    text.append(line.substr(pos, 2));
    text += "' at column " + std::to_string(pos + 1) + " is not a hexadecimal byte (" + what + ")";
    return text;
}

constexpr size_t kMinimumFileSize = 10;
constexpr uint8_t kFill = 0xFF;

// Hexadecimal digit values; -1 for any other character.
struct HexTable {
    int8_t v[256];
    constexpr HexTable() : v{} {
        for (int i = 0; i < 256; ++i) v[i] = -1;
        for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<int8_t>(i);
        for (int i = 0; i < 6; ++i) {
            v['A' + i] = static_cast<int8_t>(10 + i);
            v['a' + i] = static_cast<int8_t>(10 + i);
        }
    }
};
constexpr HexTable kHex;

inline int HexDigit(char c) { return kHex.v[static_cast<uint8_t>(c)]; }

// Value of two hexadecimal characters, or -1.
inline int Hex2(const char* p) {
    int hi = HexDigit(p[0]);
    int lo = HexDigit(p[1]);
    if (hi < 0 || lo < 0) return -1;
    return (hi << 4) | lo;
}

// Value of four hexadecimal characters, or -1.
inline int32_t Hex4(const char* p) {
    int hi = Hex2(p);
    int lo = Hex2(p + 2);
    if (hi < 0 || lo < 0) return -1;
    return (hi << 8) | lo;
}

// Converts 2 * n hexadecimal characters at `p` into `out`; on a bad pair returns its
// index, else -1.
long ConvertPairs(const char* p, size_t n, uint8_t* out) {
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen characters (eight bytes) at a time while all are hexadecimal digits.
    const __m128i below0 = _mm_set1_epi8('0' - 1), above9 = _mm_set1_epi8('9' + 1);
    const __m128i belowA = _mm_set1_epi8('a' - 1), aboveF = _mm_set1_epi8('f' + 1);
    const __m128i lower = _mm_set1_epi8(0x20), low4 = _mm_set1_epi8(0x0F), nine = _mm_set1_epi8(9);
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, below0), _mm_cmplt_epi8(v, above9));
        const __m128i lv = _mm_or_si128(v, lower);
        const __m128i alpha = _mm_and_si128(_mm_cmpgt_epi8(lv, belowA), _mm_cmplt_epi8(lv, aboveF));
        if (_mm_movemask_epi8(_mm_or_si128(digit, alpha)) != 0xFFFF) break;
        const __m128i nib = _mm_add_epi8(_mm_and_si128(v, low4), _mm_and_si128(alpha, nine));
        // Each 16-bit lane holds the high digit in its low byte and the low digit above.
        const __m128i bytes = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nib, lowByte), 4), _mm_srli_epi16(nib, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(bytes, bytes));
    }
#endif
    int bad = 0;
    for (size_t j = i; j < n; ++j) {
        const int hi = kHex.v[static_cast<uint8_t>(p[2 * j])];
        const int lo = kHex.v[static_cast<uint8_t>(p[2 * j + 1])];
        bad |= hi | lo;
        out[j] = static_cast<uint8_t>(hi << 4 | (lo & 0xF));
    }
    if (bad >= 0) return -1;
    for (size_t j = i; j < n; ++j) {
        if (Hex2(p + 2 * j) < 0) return static_cast<long>(j);
    }
    return -1;
}

// "$" followed by `n` characters of `line` from `pos`: a field as the number
// conversion sees it.
std::string Dollar(std::string_view line, size_t pos, size_t n) {
    std::string out(1, '$');
    if (pos < line.size()) out.append(line.substr(pos, n));
    return out;
}

// The address field of an S-record: the conversion of "$" + field by
// TIOUtils::StringToNumber. A field of hexadecimal digits only (at most 8, so within
// 32 bits) is the one form that conversion accepts; it is worked out here directly.
// Anything else goes to StringToNumber, whose conversion error makes the record one
// without data: false then.
bool SrecAddress(std::string_view field, uint32_t& address) {
    uint32_t v = 0;
    bool plain = !field.empty() && field.size() <= 8;
    for (size_t i = 0; plain && i < field.size(); ++i) {
        const int d = HexDigit(field[i]);
        if (d < 0) plain = false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    if (plain) {
        address = v;
        return true;
    }
    try {
        address = TIOUtils::StringToNumber(Dollar(field, 0, field.size()));
        return true;
    } catch (const bh::EConvertError&) {
        return false;
    }
}

}  // namespace

TObjectReader::TObjectReader() = default;

TObjectReader::~TObjectReader() = default;

// ---------------------------------------------------------------------------
// Opening and closing

void TObjectReader::ResetDelivery() {
    carry_ = false;
    carryData_.clear();
    run_.clear();
    runPos_ = 0;
    runOpen_ = false;
    runFill_.clear();
    lastFiller_.clear();
    shared_.clear();
    elf_ = bh::image::TElfInfo{};
    segment_ = 0;
    segmentOffset_ = 0;
    hexTail_.clear();
    hexTailAddr_ = 0;
    given_.Clear();
    givenAgain_.Clear();
    againChecked_ = false;
}

bool TObjectReader::OpenObjectFile(const std::string& FileName, uint32_t Granularity, TBlockBoundary Boundary) {
    file_.Close();
    HexBase = 0;
    UsePhysical = 0;
    LineMode = 0;
    this->Granularity = std::clamp<uint32_t>(Granularity, 1, TBufferSize);
    this->Boundary = Boundary;
    reading_ = false;
    failed_ = false;
    anyData_ = false;
    needData_ = true;
    format_ = 0;
    fileName_ = FileName;
    plainFiller_ = false;
    checkAgain_ = true;
    try {
        ResetDelivery();
        line_.reserve(bh::image::TImageFile::kShortLineLimit);
    } catch (const std::bad_alloc&) {
        bh::ShowMessage("Unable to Allocate File Buffer");
        failed_ = true;
        return false;
    }

    auto fail = [this](const std::string& text) {
        bh::ShowError(text);
        file_.Close();
        failed_ = true;
        format_ = 0;
        return false;
    };

    lineNumber_ = 0;
    if (!file_.Open(FileName)) return fail(ReadErrorText(file_.Reason()));
    if (file_.Size() < kMinimumFileSize) return fail(ReadErrorText(kNotAnImage));

    int format = 0;
    while (format == 0) {
        const bool got = file_.ReadLine(line_, 0);
        // The end of the file without a record line names no line.
        lineNumber_ = got ? lineNumber_ + 1 : 0;
        if (!got && file_.Error()) return fail(ReadErrorText(file_.Reason()));
        if (!got) return fail(ReadErrorText(kNotAnImage));
        if (line_.empty()) return fail(ReadErrorText(kEmptyBeforeRecords));
        if (line_[0] == ':') {
            format = 2;
        } else if (line_.size() >= 2 && line_[0] == 'S' && std::strchr("01235789", line_[1]) != nullptr &&
                   line_[1] != '\0') {
            format = 1;
        } else if (line_.size() >= 4 && static_cast<uint8_t>(line_[0]) == 0x7F && line_[1] == 'E' &&
                   line_[2] == 'L' && line_[3] == 'F') {
            format = 3;
        }
    }

    if (format == 3) {
        TElfCheck check = bh::image::ReadElf(file_, elf_);
        switch (check) {
            case TElfCheck::Ok:
                break;
            case TElfCheck::ReadError:
                lineNumber_ = 0;  // no lines in an ELF file
                return fail(ReadErrorText(elf_.Damage.empty() ? file_.Reason() : elf_.Damage));
            case TElfCheck::NotExecutable:
                return fail("Error: " + FileName + " not an Executable ELF File");
            case TElfCheck::NoProgramHeader:
                return fail("Error: " + FileName + " does not contain ELF Program Header");
            case TElfCheck::NoLoadable:
                return fail("Error: " + FileName + " does not contain loadable ELF Program Sections");
        }
        lineNumber_ = 0;  // no lines in an ELF file
        UsePhysical = elf_.UsePhysical ? 1 : 0;
        segment_ = 0;
        segmentOffset_ = 0;
        format_ = 3;
        reading_ = true;
        return true;
    }

    LineMode = file_.FirstLineEndsWithCrLf() ? 1 : 0;
    if (file_.Error() || !file_.Seek(0)) return fail(ReadErrorText(file_.Reason()));
    lineNumber_ = 0;
    format_ = format;
    reading_ = true;
    return true;
}

void TObjectReader::EndRecords() {
    file_.Close();
    reading_ = false;
}

bool TObjectReader::CloseObjectFile() {
    file_.Close();
    reading_ = false;
    format_ = 0;
    ResetDelivery();
    // Give the memory back, not only the contents.
    std::vector<uint8_t>().swap(run_);
    std::vector<uint8_t>().swap(carryData_);
    std::vector<uint8_t>().swap(image_);
    std::vector<uint8_t>().swap(imageData_);
    std::unordered_map<uint64_t, uint8_t>().swap(shared_);
    given_.Clear();
    givenAgain_.Clear();
    imageLoaded_ = false;
    return true;
}

// ---------------------------------------------------------------------------
// Records

std::string TObjectReader::ReadErrorText(const std::string& reason) const {
    std::string text = std::string(kErrorReadingFile) + " " + fileName_;
    if (lineNumber_ > 0) text += ", line " + std::to_string(lineNumber_);
    if (!reason.empty()) text += ": " + reason;
    return text;
}

TObjectReader::RecordResult TObjectReader::ReadFailure(const std::string& reason) {
    bh::ShowError(ReadErrorText(reason));
    failed_ = true;
    EndRecords();
    return kRecordFailed;
}

TObjectReader::RecordResult TObjectReader::NextRecord() {
    if (!reading_) return kRecordsEnded;
    const RecordResult r = format_ == 1 ? NextSrecRecord() : NextHexRecord();
    if (r == kRecordData) anyData_ = true;
    // A text image without a single data record holds nothing to program or compare.
    if ((r == kRecordsEnded || r == kHexEndRecord) && !anyData_ && needData_) {
        lineNumber_ = 0;  // the whole file, not its last line
        return ReadFailure(kNoDataRecords);
    }
    return r;
}

// S1, S2 and S3 records; every other line is passed over. A record whose count or
// address is not hexadecimal has no data. A line that ends before the bytes its count
// announces (address, data and checksum) is a damaged (truncated) file; so is a data
// or checksum field that is not hexadecimal. Every refusal says what is wrong.
TObjectReader::RecordResult TObjectReader::NextSrecRecord() {
    for (;;) {
        std::string_view l;
        if (!file_.ReadLineView(l, line_, LineMode)) {
            if (file_.Error()) {
                ++lineNumber_;  // the line that could not be read
                return ReadFailure(file_.Reason());
            }
            EndRecords();
            return kRecordsEnded;
        }
        ++lineNumber_;
        if (l.size() < 2 || l[0] != 'S' || l[1] < '1' || l[1] > '3') continue;
        const size_t addressChars = static_cast<size_t>(l[1] - '0' + 1) * 2;
        const int overhead = static_cast<int>(addressChars / 2) + 1;
        if (l.size() < 4) return ReadFailure("truncated S-record (the line ends before its count)");
        const int count = Hex2(l.data() + 2);
        if (count < 0 || count <= overhead) continue;
        // The count covers the address, the data and the checksum.
        const size_t held = (l.size() - 4) / 2;
        if (held < static_cast<size_t>(count))
            return ReadFailure(TruncatedSrecord(static_cast<size_t>(count), held));
        const size_t dataBytes = static_cast<size_t>(count - overhead);
        const size_t dataStart = 4 + addressChars;
        uint32_t address;
        if (!SrecAddress(l.substr(4, addressChars), address)) continue;
        recData_.resize(dataBytes);
        long bad = ConvertPairs(l.data() + dataStart, dataBytes, recData_.data());
        if (bad >= 0)
            return ReadFailure(BadHexPair(l, dataStart + 2 * static_cast<size_t>(bad), "data byte " + std::to_string(bad + 1)));
        // The checksum: the ones' complement of the low byte of the sum of the count,
        // address and data bytes. A corrupted record is never handed out.
        const size_t checkAt = dataStart + 2 * dataBytes;
        const int check = Hex2(l.data() + checkAt);
        if (check < 0) return ReadFailure(BadHexPair(l, checkAt, "the checksum"));
        uint32_t sum = static_cast<uint32_t>(count);
        for (size_t i = 0; i < addressChars / 2; ++i) sum += (address >> (8 * i)) & 0xFF;
        for (uint8_t b : recData_) sum += b;
        if (static_cast<uint8_t>(~sum) != static_cast<uint8_t>(check))
            return ReadFailure(BadChecksum("S-record", static_cast<size_t>(count), held));
        if (uint64_t{address} + dataBytes - 1 > 0xFFFFFFFFull) return ReadFailure(kPastTop);
        recAddr_ = address;
        return kRecordData;
    }
}

// Intel HEX records: data (00), end of file (01), extended segment (02) and linear
// (04) addresses; other types are ignored. A line whose count, offset or type is not
// hexadecimal is passed over; a record line that ends within its header, data or
// checksum, or whose data or checksum is not hexadecimal, is a damaged file. Every record's checksum is checked: the sum of all its bytes, the
// checksum included, is 0 modulo 256, so a corrupted record is never handed out.
TObjectReader::RecordResult TObjectReader::NextHexRecord() {
    for (;;) {
        std::string_view l;
        if (!file_.ReadLineView(l, line_, LineMode)) {
            if (file_.Error()) {
                ++lineNumber_;  // the line that could not be read
                return ReadFailure(file_.Reason());
            }
            EndRecords();
            return kRecordsEnded;
        }
        ++lineNumber_;
        if (l.empty() || l[0] != ':') continue;
        // The header (":LLAAAATT") must be whole.
        if (l.size() < 9) return ReadFailure("truncated Intel HEX record (the line ends inside its header)");
        const int count = Hex2(l.data() + 1);
        const int32_t offset = Hex4(l.data() + 3);
        const int type = Hex2(l.data() + 7);
        if (count < 0 || offset < 0 || type < 0) continue;
        // After the header: the data and the checksum.
        const size_t held = (l.size() - 9) / 2;
        if (held < static_cast<size_t>(count) + 1)
            return ReadFailure(TruncatedHexRecord(static_cast<size_t>(count), held));
        const size_t dataEnd = 9 + 2 * static_cast<size_t>(count);
        recData_.resize(static_cast<size_t>(count));
        const long bad = ConvertPairs(l.data() + 9, static_cast<size_t>(count), recData_.data());
        if (bad >= 0)
            return ReadFailure(BadHexPair(l, 9 + 2 * static_cast<size_t>(bad), "data byte " + std::to_string(bad + 1)));
        const int check = Hex2(l.data() + dataEnd);
        if (check < 0) return ReadFailure(BadHexPair(l, dataEnd, "the checksum"));
        uint32_t sum = static_cast<uint32_t>(count + (offset >> 8) + (offset & 0xFF) + type + check);
        for (uint8_t b : recData_) sum += b;
        if ((sum & 0xFF) != 0) return ReadFailure(BadChecksum("Intel HEX", static_cast<size_t>(count) + 1, held));
        switch (type) {
            case 0: {
                if (count == 0) continue;
                recAddr_ = static_cast<uint64_t>(HexBase) + static_cast<uint32_t>(offset);
                if (recAddr_ + static_cast<uint64_t>(count) - 1 > 0xFFFFFFFFull) return ReadFailure(kPastTop);
                return kRecordData;
            }
            case 1:
                return kHexEndRecord;
            case 2:
            case 4: {
                if (count < 2)
                    return ReadFailure("extended address record with " + Plural(static_cast<size_t>(count), "data byte") +
                                       " (it needs 2)");
                const uint32_t value = (uint32_t{recData_[0]} << 8) | recData_[1];
                HexBase = value * (type == 2 ? 16u : 65536u);
                continue;
            }
            default:
                continue;
        }
    }
}

// ---------------------------------------------------------------------------
// Delivery

bool TObjectReader::NewGetBuffer(uint16_t MaxLen, uint32_t& Addr, TBuffer& Dest, uint16_t& Len) {
    return NewGetBuffer(MaxLen, Addr, Dest.data(), Len);
}

bool TObjectReader::NewGetBuffer(uint16_t MaxLen, uint32_t& Addr, uint8_t* Dest, uint16_t& Len) {
    uint64_t address = 0;
    bool ok = Deliver(MaxLen, address, Dest, Len);
    Addr = static_cast<uint32_t>(address);
    return ok;
}

bool TObjectReader::NewGetBuffer64(uint16_t MaxLen, uint64_t& Addr, TBuffer& Dest, uint16_t& Len) {
    return Deliver(MaxLen, Addr, Dest.data(), Len);
}

bool TObjectReader::NewGetBuffer64(uint16_t MaxLen, uint64_t& Addr, uint8_t* Dest, uint16_t& Len) {
    return Deliver(MaxLen, Addr, Dest, Len);
}

bool TObjectReader::Deliver(uint16_t MaxLen, uint64_t& Addr, uint8_t* Dest, uint16_t& Len) {
    Len = 0;
    Addr = 0;
    lastFiller_.clear();
    if (failed_ || format_ == 0) return false;
    const size_t maxLen = std::min<size_t>(MaxLen, TBufferSize);
    if (maxLen == 0) return false;
    const uint32_t g = std::min<uint32_t>(Granularity, static_cast<uint32_t>(maxLen));
    const size_t chunk = static_cast<size_t>(g) * (maxLen / g);
    bool delivered = false;
    switch (format_) {
        case 1:
            delivered = DeliverSrec(chunk, g, Addr, Dest, Len);
            break;
        case 2:
            delivered = DeliverHex(maxLen, g, Addr, Dest, Len);
            break;
        case 3:
            delivered = DeliverElf(chunk, g, Addr, Dest, Len);
            break;
        default:
            return false;
    }
    if (delivered) {
        NoteGiven(Addr, Len);
        return true;
    }
    // The end of the image: a byte given twice must have been given one value.
    if (!failed_ && checkAgain_ && !againChecked_ && !givenAgain_.Empty()) {
        againChecked_ = true;
        CompareGivenAgain();
    }
    return false;
}

namespace {

// Calls `data(from, to)` for each stretch [from, to) of a block of `len` bytes that
// holds data of the image: what `filler` (in address order) leaves.
template <typename F>
void ForEachData(uint64_t len, const TObjectReader::TFiller& filler, F&& data) {
    uint64_t at = 0;
    for (const auto& [from, to] : filler) {
        if (from > at) data(at, std::min<uint64_t>(from, len));
        at = std::max<uint64_t>(at, to);
    }
    if (at < len) data(at, len);
}

}  // namespace

void TObjectReader::NoteGiven(uint64_t Addr, uint16_t Len) {
    if (!checkAgain_) return;
    ForEachData(Len, lastFiller_, [&](uint64_t from, uint64_t to) { given_.Add(Addr + from, Addr + to - 1, &givenAgain_); });
}

bool TObjectReader::CompareGivenAgain() {
    // The bytes given again, cut into windows: pieces [first, last] at `offset` in the window.
    struct Piece {
        uint64_t first, last, offset;
    };
    const auto& again = givenAgain_.Ranges();
    auto next = again.begin();
    uint64_t from = next->first;
    std::vector<uint8_t> block(TBufferSize);
    while (next != again.end()) {
        std::vector<Piece> pieces;
        uint64_t size = 0;
        while (next != again.end() && size < kAgainWindow) {
            const uint64_t room = kAgainWindow - size;
            const uint64_t last = next->second - from >= room ? from + room - 1 : next->second;
            pieces.push_back({from, last, size});
            size += last - from + 1;
            if (last != next->second) {
                from = last + 1;
            } else if (++next != again.end()) {
                from = next->first;
            }
        }
        std::vector<uint8_t> value(size), seen(size, 0);
        TObjectReader reread;
        if (!reread.OpenObjectFile(fileName_, 1)) {
            failed_ = true;  // reported by that reader
            return false;
        }
        reread.checkAgain_ = false;
        uint64_t addr = 0;
        uint16_t len = 0;
        while (reread.NewGetBuffer64(static_cast<uint16_t>(TBufferSize), addr, block.data(), len)) {
            bool differs = false;
            uint64_t at = 0;
            uint8_t was = 0, now = 0;
            ForEachData(len, reread.LastFiller(), [&](uint64_t f, uint64_t t) {
                const uint64_t a = addr + f, b = addr + t - 1;
                auto p = std::lower_bound(pieces.begin(), pieces.end(), a,
                                          [](const Piece& piece, uint64_t x) { return piece.last < x; });
                for (; !differs && p != pieces.end() && p->first <= b; ++p) {
                    // (counted from the first byte, so that a piece ending at the top of
                    // the address space ends the loop)
                    const uint64_t lo = std::max(a, p->first), n = std::min(b, p->last) - lo + 1;
                    for (uint64_t k = 0; k < n; ++k) {
                        const uint64_t x = lo + k;
                        const uint64_t i = p->offset + (x - p->first);
                        const uint8_t v = block[x - addr];
                        if (!seen[i]) {
                            seen[i] = 1;
                            value[i] = v;
                        } else if (value[i] != v) {
                            differs = true;
                            at = x;
                            was = value[i];
                            now = v;
                            break;
                        }
                    }
                }
            });
            if (differs) {
                reread.CloseObjectFile();
                lineNumber_ = 0;  // the whole file
                ReadFailure("the byte at " + TIOUtils::NumberToString(static_cast<int64_t>(at), at > 0xFFFFFFFFull ? 16 : 8) +
                            " is given twice with different values (" + TIOUtils::NumberToString(was, 2) +
                            ", then " + TIOUtils::NumberToString(now, 2) + ")");
                return false;
            }
        }
        if (reread.ReadFailed()) {
            failed_ = true;  // reported by that reader
            return false;
        }
        reread.CloseObjectFile();
    }
    return true;
}

// --- S-records --------------------------------------------------------------
//
// Records are merged into runs: a record joins the run when it starts at the run's
// end, or later within the G-unit that holds the end or within the next G-unit (the
// gap is filled with $FF). Any other record starts a new run at its address rounded
// down to G (the pad is $FF). A run is handed out in chunks of G * (MaxLen div G)
// bytes as it is read, so only about one chunk is held in memory.
//
// Records out of address order: a later run's filler ($FF pad, gap or the caller's
// pad after an unaligned end) may fall on bytes an earlier run delivered as data.
// Filler always lies within 2G of the run's own data, so such a byte lies within 2G
// of where the earlier run's data begins or ends (run ends, filler edges). The reader
// keeps the earlier runs' data bytes within 2G of those edges and puts them in place
// of the filler, and lengthens a run that ends inside a unit over the kept bytes that
// follow in that unit: a later block never writes $FF over data an earlier block
// delivered. (Records that give the same address twice are delivered as the file
// gives them; two different values there fail the image at its end, see Deliver.)

bool TObjectReader::Joins(uint64_t addr) const {
    if (addr == runNext_) return true;
    if (addr < runNext_) return false;
    return addr / runG_ <= runNext_ / runG_ + 1;
}

bool TObjectReader::IsFiller(uint64_t p) const {
    for (const auto& f : runFill_) {
        if (p >= f.first && p < f.second) return true;
    }
    return false;
}

// Keeps the run's data bytes in [from, to) (all still held in the run buffer).
void TObjectReader::KeepData(uint64_t from, uint64_t to) {
    if (plainFiller_) return;
    from = std::max(from, runAddr_);
    for (uint64_t p = from; p < to; ++p) {
        if (!IsFiller(p)) shared_[p] = run_[runPos_ + static_cast<size_t>(p - runAddr_)];
    }
}

void TObjectReader::AppendFiller(uint64_t from, uint64_t to) {
    if (from >= to) return;
    const uint64_t edge = 2 * static_cast<uint64_t>(runG_);
    KeepData(from > edge ? from - edge : 0, from);
    for (uint64_t p = from; p < to; ++p) {
        auto it = shared_.find(p);
        run_.push_back(it == shared_.end() ? kFill : it->second);
    }
    if (!runFill_.empty() && runFill_.back().second == from) {
        runFill_.back().second = to;
    } else {
        runFill_.emplace_back(from, to);
    }
    keepAhead_ = edge;
}

void TObjectReader::AppendData(uint64_t addr, const std::vector<uint8_t>& data) {
    if (addr > runNext_) AppendFiller(runNext_, addr);
    for (size_t i = 0; i < data.size() && keepAhead_ > 0 && !plainFiller_; ++i, --keepAhead_) shared_[addr + i] = data[i];
    run_.insert(run_.end(), data.begin(), data.end());
    runNext_ = addr + data.size();
}

void TObjectReader::StartRun(uint64_t addr, const std::vector<uint8_t>& data, uint32_t g) {
    runG_ = g;
    run_.clear();
    runPos_ = 0;
    runFill_.clear();
    const uint64_t base = addr - addr % g;
    runAddr_ = base;
    runNext_ = base;
    runOpen_ = true;
    keepAhead_ = 2 * static_cast<uint64_t>(g);
    AppendData(addr, data);
}

void TObjectReader::CloseRun() {
    runOpen_ = false;
    const uint64_t edge = 2 * static_cast<uint64_t>(runG_);
    KeepData(runNext_ > edge ? runNext_ - edge : 0, runNext_);
    if (runNext_ % runG_ != 0 && !shared_.empty()) {
        // The caller pads the last unit with $FF: take in what earlier runs put there.
        const uint64_t unitEnd = ((runNext_ - 1) / runG_ + 1) * runG_;
        uint64_t end = runNext_;
        for (uint64_t p = runNext_; p < unitEnd; ++p) {
            if (shared_.count(p) != 0) end = p + 1;
        }
        if (end > runNext_) {
            AppendFiller(runNext_, end);
            runNext_ = end;
        }
    }
    // The filler ranges stay until the rest of the run has been handed out (LastFiller).
}

void TObjectReader::NoteFiller(const std::vector<std::pair<uint64_t, uint64_t>>& fill, uint64_t addr, uint64_t len) {
    for (const auto& [from, to] : fill) {
        const uint64_t a = std::max(from, addr), b = std::min(to, addr + len);
        if (a < b) lastFiller_.emplace_back(static_cast<uint32_t>(a - addr), static_cast<uint32_t>(b - addr));
    }
}

bool TObjectReader::DeliverSrec(size_t chunk, uint32_t g, uint64_t& Addr, uint8_t* Dest, uint16_t& Len) {
    for (;;) {
        const size_t avail = run_.size() - runPos_;
        // While the run is open the last 2G bytes stay in the buffer (see above).
        const size_t hold = runOpen_ ? 2 * static_cast<size_t>(runG_) : 0;
        // The block ends at the first boundary it reaches.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk, Boundary.Room(runAddr_)));
        if (avail >= want + hold || (!runOpen_ && avail > 0)) {
            const size_t n = std::min(want, avail);
            std::memcpy(Dest, run_.data() + runPos_, n);
            Addr = runAddr_;
            Len = static_cast<uint16_t>(n);
            NoteFiller(runFill_, runAddr_, n);
            runAddr_ += n;
            runPos_ += n;
            while (!runFill_.empty() && runFill_.front().second <= runAddr_) runFill_.erase(runFill_.begin());
            if (runPos_ == run_.size()) {
                run_.clear();
                runPos_ = 0;
            } else if (runPos_ >= 65536) {
                run_.erase(run_.begin(), run_.begin() + static_cast<std::ptrdiff_t>(runPos_));
                runPos_ = 0;
            }
            return true;
        }
        if (runOpen_) {
            RecordResult r = NextRecord();
            if (r == kRecordFailed) return false;
            if (r == kRecordData) {
                if (Joins(recAddr_)) {
                    AppendData(recAddr_, recData_);
                } else {
                    carry_ = true;
                    carryAddr_ = recAddr_;
                    carryData_.swap(recData_);
                    CloseRun();
                }
            } else {
                CloseRun();
            }
            continue;
        }
        // No run: start one with the carried record or the next record with data.
        if (carry_) {
            carry_ = false;
            StartRun(carryAddr_, carryData_, g);
            continue;
        }
        RecordResult r = NextRecord();
        if (r != kRecordData) return false;
        StartRun(recAddr_, recData_, g);
    }
}

// --- Intel HEX ----------------------------------------------------------------
//
// A block is a record and the records that continue it at consecutive addresses
// while the block stays shorter than MaxLen and reaches no boundary; the first record
// that does not fit is carried to the next call. A record of MaxLen bytes or more, or
// one over a boundary, is split: its bytes up to MaxLen or the boundary make a block
// and the rest is carried.
//
// With G above 1 a block starts on a G-unit like the other formats: a first byte inside
// a unit is preceded by a pad (filler) holding what the previous block put in that unit
// ($FF elsewhere), counted towards MaxLen; and a block cut short while its data goes on
// ends on a unit, the bytes after it carried, so that consecutive data is never split
// inside a unit. With G = 1 nothing changes.

bool TObjectReader::DeliverHex(size_t maxLen, uint32_t g, uint64_t& Addr, uint8_t* Dest, uint16_t& Len) {
    if (!carry_) {
        RecordResult r = NextRecord();
        if (r != kRecordData) return false;
        carry_ = true;
        carryAddr_ = recAddr_;
        carryData_.swap(recData_);
    }
    const uint64_t pad = carryAddr_ % g;
    const uint64_t base = carryAddr_ - pad;
    for (uint64_t i = 0; i < pad; ++i) {
        const uint64_t a = base + i;
        const bool held = a >= hexTailAddr_ && a < hexTailAddr_ + hexTail_.size();
        Dest[i] = held ? hexTail_[static_cast<size_t>(a - hexTailAddr_)] : kFill;
    }
    uint8_t* const data = Dest + pad;
    // The block (pad included) ends at the first boundary it reaches.
    uint64_t room = std::min<uint64_t>(maxLen, Boundary.Room(base));
    if (room <= pad) room = maxLen;  // a boundary inside the pad cannot be kept
    room -= pad;
    // Cuts a block whose data goes on back to the end of its last whole unit (when it
    // holds one); the bytes cut off are carried in front of what follows.
    const uint64_t first = carryAddr_;
    const auto unitEnd = [&](size_t len) {
        const size_t over = static_cast<size_t>((first + len) % g);
        return over < len ? len - over : len;
    };
    size_t len = static_cast<size_t>(std::min<uint64_t>(carryData_.size(), room));
    if (len < carryData_.size()) len = unitEnd(len);
    std::memcpy(data, carryData_.data(), len);
    if (len < carryData_.size()) {
        carryData_.erase(carryData_.begin(), carryData_.begin() + static_cast<std::ptrdiff_t>(len));
        carryAddr_ += len;
    } else {
        carry_ = false;
        for (;;) {
            RecordResult r = NextRecord();
            if (r == kRecordFailed) {
                Len = 0;
                return false;
            }
            if (r != kRecordData) break;
            if (recAddr_ == first + len && pad + len + recData_.size() < maxLen && len + recData_.size() <= room) {
                std::memcpy(data + len, recData_.data(), recData_.size());
                len += recData_.size();
                continue;
            }
            carry_ = true;
            carryAddr_ = recAddr_;
            carryData_.swap(recData_);
            if (recAddr_ == first + len) {
                // The data goes on: the block ends on a unit, the rest goes with the carry.
                const size_t keep = unitEnd(len);
                carryData_.insert(carryData_.begin(), data + keep, data + len);
                carryAddr_ -= len - keep;
                len = keep;
            }
            break;
        }
    }
    Addr = base;
    Len = static_cast<uint16_t>(pad + len);
    if (pad > 0) lastFiller_.emplace_back(0u, static_cast<uint32_t>(pad));
    // The last unit's bytes of the block, for the pad of a block that starts inside it.
    const size_t tail = std::min<size_t>(Len, g);
    hexTailAddr_ = Addr + Len - tail;
    hexTail_.assign(Dest + Len - tail, Dest + Len);
    return true;
}

// --- ELF ------------------------------------------------------------------------
//
// Loadable segments one after another in program-header order: first the file data,
// then the zero bytes up to the segment's memory size (for initialised data kept in
// flash only the file data). A block that would start
// inside a G-unit starts at the unit instead; its pad holds what the other loadable
// segments put at those addresses ($FF where none does), so a block never pads over
// data of a neighbouring segment.

uint8_t TObjectReader::ElfByteAt(uint64_t address) {
    auto covers = [this](const bh::image::TElfSegment& s, uint64_t a) {
        const uint64_t base = UsePhysical ? s.PAddr : s.VAddr;
        return a >= base && a - base < s.Span;
    };
    const bh::image::TElfSegment* best = nullptr;
    if (covers(elf_.Loadable[segment_], address)) {
        best = &elf_.Loadable[segment_];  // the segment's own earlier bytes
    } else {
        for (size_t i = 0; i < elf_.Loadable.size(); ++i) {
            if (i == segment_ || !covers(elf_.Loadable[i], address)) continue;
            // Segments delivered before this one come first, the latest of them winning.
            if (i < segment_ || best == nullptr) best = &elf_.Loadable[i];
            if (i > segment_) break;
        }
    }
    if (best == nullptr) return kFill;
    const uint64_t offset = address - (UsePhysical ? best->PAddr : best->VAddr);
    if (offset >= best->FileSize) return 0;
    uint8_t b = kFill;
    if (!file_.Seek(best->Offset + offset) || !file_.ReadExact(&b, 1)) return kFill;
    return b;
}

bool TObjectReader::DeliverElf(size_t chunk, uint32_t g, uint64_t& Addr, uint8_t* Dest, uint16_t& Len) {
    while (segment_ < elf_.Loadable.size() && segmentOffset_ >= elf_.Loadable[segment_].Span) {
        ++segment_;
        segmentOffset_ = 0;
    }
    if (segment_ >= elf_.Loadable.size()) {
        EndRecords();
        return false;
    }
    const bh::image::TElfSegment& s = elf_.Loadable[segment_];
    const uint64_t address = (UsePhysical ? s.PAddr : s.VAddr) + segmentOffset_;
    const bool fileData = segmentOffset_ < s.FileSize;
    const uint64_t pad = address % g;
    const uint64_t remaining = (fileData ? std::min(s.FileSize, s.Span) : s.Span) - segmentOffset_;
    // The block, pad included, is at most one chunk (so never longer than MaxLen, wherever
    // the segment starts) and ends at the first boundary it reaches; a boundary inside
    // the pad (one that is no multiple of G) cannot be kept. The chunk is a multiple of
    // G, so the next block starts on a G-unit.
    const uint64_t room = Boundary.Room(address - pad);
    const uint64_t n = std::min({remaining, chunk - pad, room > pad ? room - pad : remaining});
    for (uint64_t i = 0; i < pad; ++i) Dest[i] = ElfByteAt(address - pad + i);
    if (file_.Error()) {
        ReadFailure(file_.Reason());
        return false;
    }
    if (fileData) {
        if (!file_.Seek(s.Offset + segmentOffset_) || !file_.ReadExact(Dest + pad, static_cast<size_t>(n))) {
            ReadFailure(file_.Reason());
            return false;
        }
    } else {
        std::memset(Dest + pad, 0, static_cast<size_t>(n));
    }
    Addr = address - pad;
    Len = static_cast<uint16_t>(pad + n);
    if (pad > 0) lastFiller_.emplace_back(0u, static_cast<uint32_t>(pad));
    segmentOffset_ += n;
    return true;
}

// ---------------------------------------------------------------------------
// Whole image

bool TObjectReader::LoadImage(const std::string& FileName, uint32_t Offset, uint32_t& BlockCount,
                              uint32_t BlockSize, uint32_t /*SectorCount*/, uint32_t /*SectorSize*/,
                              uint32_t Base) {
    BlockCount = 0;
    imageLoaded_ = false;
    try {
        image_.assign(static_cast<size_t>(kImageSpan) + 1, kFill);
        imageData_.assign(static_cast<size_t>(kImageSpan) + 1, 0);
    } catch (const std::bad_alloc&) {
        bh::ShowMessage("Unable to Allocate 512K File Buffer");
        return false;
    }
    if (!OpenObjectFile(FileName, 1)) return false;
    plainFiller_ = true;
    checkAgain_ = false;  // any overlap is refused below
    needData_ = false;  // a loaded image without data is one of no blocks

    imageBase_ = Base;
    uint64_t lowest = UINT64_MAX;
    uint64_t highest = Base;
    bool any = false;
    TBuffer block;
    uint32_t addr = 0;
    uint16_t len = 0;
    while (NewGetBuffer(1024, addr, block, len)) {
        std::vector<uint8_t> isData(len, 1);
        for (const auto& [from, to] : lastFiller_) std::fill(isData.begin() + from, isData.begin() + to, uint8_t{0});
        for (uint16_t j = 0; j < len; ++j) {
            const uint32_t flashAddress = addr + Offset + j;  // 32-bit address space
            const uint32_t index = flashAddress - Base;
            if (index > kImageSpan) {
                bh::ShowMessage(FileName + " Contains Data Outside " + TIOUtils::NumberToString(Base, 8) +
                                " - " + TIOUtils::NumberToString(static_cast<int64_t>(Base) + kImageSpan, 8) +
                                " at " + TIOUtils::NumberToString(flashAddress, 8));
                EndRecords();
                return false;
            }
            const uint8_t old = image_[index];
            const uint8_t b = block[j];
            if (old != kFill && b != kFill) {
                bh::ShowMessage(FileName + "Contains Overlapping S records at" +
                                TIOUtils::NumberToString(flashAddress, 8));
                EndRecords();
                return false;
            }
            if (b != kFill) image_[index] = b;
            imageData_[index] |= isData[j];
            const uint64_t place = Base + static_cast<uint64_t>(index);
            lowest = std::min(lowest, place);
            highest = std::max(highest, place);
            any = true;
        }
    }
    EndRecords();
    if (failed_) return false;

    if (!any) {
        // Nothing to program: no blocks.
        imageLowest_ = 1;
        imageHighest_ = 0;
        imageNext_ = 1;
        imageLoaded_ = true;
        return true;
    }
    const uint64_t blockSize = std::max<uint32_t>(BlockSize, 1);
    imageLowest_ = lowest;
    imageHighest_ = highest;
    imageNext_ = blockSize * (lowest / blockSize);
    BlockCount = static_cast<uint32_t>(highest / blockSize - lowest / blockSize + 1);
    imageLoaded_ = true;
    return true;
}

bool TObjectReader::GetImageBlock(uint16_t MaxLen, uint32_t& Addr, TBuffer& Dest, uint16_t& Len) {
    return GetImageBlock(MaxLen, Addr, Dest.data(), Len);
}

bool TObjectReader::GetImageBlock(uint16_t MaxLen, uint32_t& Addr, uint8_t* Dest, uint16_t& Len) {
    Len = 0;
    if (!imageLoaded_ || imageNext_ > imageHighest_) return false;
    const size_t maxLen = std::min<size_t>(MaxLen, TBufferSize);
    if (maxLen == 0) return false;
    const uint64_t n = maxLen >= 64 ? maxLen / 64 * 64 : maxLen;
    uint64_t len = n;
    if (imageNext_ + n - 1 > imageHighest_) {
        const uint64_t rest = imageHighest_ - imageNext_ + 1;
        len = std::min<uint64_t>((rest + 63) / 64 * 64, n);
    }
    lastFiller_.clear();
    for (uint64_t i = 0; i < len; ++i) {
        const uint64_t a = imageNext_ + i;
        const bool inside = a >= imageBase_ && a - imageBase_ <= kImageSpan;
        Dest[i] = inside ? image_[static_cast<size_t>(a - imageBase_)] : kFill;
        if (inside && imageData_[static_cast<size_t>(a - imageBase_)] != 0) continue;
        if (!lastFiller_.empty() && lastFiller_.back().second == i)
            ++lastFiller_.back().second;
        else
            lastFiller_.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1));
    }
    Addr = static_cast<uint32_t>(imageNext_);
    Len = static_cast<uint16_t>(len);
    imageNext_ += len;
    return true;
}
