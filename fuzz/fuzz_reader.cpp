// libFuzzer target over the image reader. The first bytes of the input choose the
// mode, the granularity and the block length; the rest is either a raw file (any
// format, ELF included: seed the corpus with real images) or a description of
// records that the target turns into an S-record or Intel HEX file whose content it
// knows, so the blocks can be checked byte for byte.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/files/reader_check.h"
#include "FuzzSupport.h"
#include "files/ReadS19.h"
#include "platform/Messages.h"

namespace {

using bhfuzz::Fail;
using bhfuzz::Input;
using bhfuzz::WriteAll;

std::string TempPath() { return bhfuzz::ScratchPath("reader"); }

const char kHexDigits[] = "0123456789ABCDEF";

void PutHex(std::string& s, uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) s.push_back(kHexDigits[(v >> (4 * i)) & 0xF]);
}

// Builds records from the input: each takes an address step (forward, small or
// large, or backward), a length and data; records never write an address twice.
struct Rec {
    uint64_t addr;
    std::vector<uint8_t> data;
};

std::vector<Rec> MakeRecords(Input& in, uint64_t addressLimit, size_t maxRecordLen) {
    std::vector<Rec> recs;
    std::vector<std::pair<uint64_t, uint64_t>> used;
    uint64_t cursor = (static_cast<uint64_t>(in.Byte()) << 8 | in.Byte()) % addressLimit;
    while (in.n > 2 && recs.size() < 400) {
        const uint8_t step = in.Byte();
        uint64_t addr;
        switch (step >> 6) {
            case 0: addr = cursor + (step & 0x3F) / 8; break;            // joins or small gap
            case 1: addr = cursor + (step & 0x3F); break;                // gap
            case 2: addr = cursor > (step & 0x3Fu) + 1 ? cursor - (step & 0x3Fu) - 1 : 0; break;  // back
            default: addr = cursor + (static_cast<uint64_t>(step & 0x3F) << 10); break;         // far
        }
        size_t len = 1 + in.Byte() % maxRecordLen;
        if (addr >= addressLimit || addr + len > addressLimit) break;
        bool overlaps = false;
        for (const auto& u : used) {
            if (addr < u.second && u.first < addr + len) overlaps = true;
        }
        if (overlaps) continue;
        Rec r{addr, {}};
        for (size_t i = 0; i < len; ++i) r.data.push_back(in.Byte());
        used.emplace_back(addr, addr + len);
        recs.push_back(std::move(r));
        cursor = addr + len;
    }
    return recs;
}

std::string SrecText(const std::vector<Rec>& recs, bool crlf) {
    std::string s = "S00600004844521B";
    s += crlf ? "\r\n" : "\n";
    for (const Rec& r : recs) {
        const int type = r.addr + r.data.size() <= 0x10000 ? 1 : (r.addr + r.data.size() <= 0x1000000 ? 2 : 3);
        const int addrBytes = type + 1;
        s += 'S';
        s += static_cast<char>('0' + type);
        const size_t count = r.data.size() + addrBytes + 1;
        PutHex(s, count, 2);
        PutHex(s, r.addr, addrBytes * 2);
        unsigned sum = static_cast<unsigned>(count);
        for (int i = 0; i < addrBytes; ++i) sum += static_cast<unsigned>(r.addr >> (8 * i)) & 0xFF;
        for (uint8_t b : r.data) {
            PutHex(s, b, 2);
            sum += b;
        }
        PutHex(s, ~sum & 0xFF, 2);  // the reader checks S-record checksums
        s += crlf ? "\r\n" : "\n";
    }
    s += "S9030000FC\n";
    return s;
}

std::string HexText(const std::vector<Rec>& recs) {
    std::string s;
    uint64_t base = UINT64_MAX;
    for (const Rec& r : recs) {
        // Split where a record crosses a 64 KiB boundary.
        size_t done = 0;
        while (done < r.data.size()) {
            const uint64_t a = r.addr + done;
            const uint64_t upper = a >> 16;
            if (upper != base) {
                s += ":02000004";
                PutHex(s, upper, 4);
                PutHex(s, (0x100 - ((6 + (upper >> 8) + upper) & 0xFF)) & 0xFF, 2);
                s += "\n";
                base = upper;
            }
            size_t take = std::min<size_t>(r.data.size() - done, 0x10000 - (a & 0xFFFF));
            s += ':';
            PutHex(s, take, 2);
            PutHex(s, a & 0xFFFF, 4);
            s += "00";
            unsigned sum = static_cast<unsigned>(take + ((a >> 8) & 0xFF) + (a & 0xFF));
            for (size_t i = 0; i < take; ++i) {
                PutHex(s, r.data[done + i], 2);
                sum += r.data[done + i];
            }
            PutHex(s, (0x100 - (sum & 0xFF)) & 0xFF, 2);
            s += "\n";
            done += take;
        }
    }
    s += ":00000001FF\n";
    return s;
}

void CheckKnown(const std::string& path, const std::vector<Rec>& recs, int format, uint32_t g, uint16_t maxLen) {
    TObjectReader reader;
    if (!reader.OpenObjectFile(path, g)) {
        if (recs.empty()) return;  // an empty record list may leave only the header line
        Fail("open failed");
    }
    readercheck::Drain d = readercheck::DrainReader(reader, maxLen, true);
    reader.CloseObjectFile();
    if (recs.empty()) {
        // A file of header and end records only holds no image: it is refused, never read as one.
        // (A read of blocks of at most 0 bytes reads no record.)
        if (maxLen != 0 && !d.failed && !d.threw) Fail("a file without data records read as an image");
        return;
    }
    if (d.threw || d.failed) Fail("generated file refused: " + d.error);
    if (maxLen == 0) return;
    std::string shape = readercheck::CheckShape(d, format, format == 2 ? 1 : g, maxLen);
    if (!shape.empty()) Fail(shape);
    readercheck::Expect e;
    for (const Rec& r : recs) {
        for (size_t i = 0; i < r.data.size(); ++i) e.Put(r.addr + i, r.data[i]);
    }
    const uint32_t effective = std::max<uint32_t>(1, std::min<uint32_t>(g, maxLen));
    std::string content = readercheck::CheckContent(d, e, format == 2 ? 1 : effective, format == 1);
    if (!content.empty()) Fail(content);
}

void RunRaw(const std::string& path, size_t in_size, uint32_t g, uint16_t maxLen, uint32_t offset, uint32_t base,
            bool use64, bool whole) {
    TObjectReader reader;
    if (reader.OpenObjectFile(path, g)) {
        const int format = reader.Format();
        // Blocks are checked one by one; text images give a bounded number of them.
        const size_t m = std::min<size_t>(maxLen, TBufferSize);
        const uint32_t ge = std::max<uint32_t>(1, std::min<uint32_t>(g, static_cast<uint32_t>(std::max<size_t>(m, 1))));
        const uint64_t textLimit = 64 * static_cast<uint64_t>(in_size) + 1000;
        TBuffer buffer;
        uint64_t blocks = 0;
        try {
            uint64_t addr;
            uint16_t len;
            while ((use64 ? reader.NewGetBuffer64(maxLen, addr, buffer, len) : false)) {
                if (len == 0 || len > TBufferSize) Fail("block length " + std::to_string(len));
                if (len > (format == 3 ? m + ge - 1 : m)) Fail("block over the limit");
                if (format != 2 && addr % ge != 0) Fail("block not aligned");
                ++blocks;
                if (format != 3 && blocks > textLimit) Fail("no end of blocks");
                if (format == 3 && blocks > (1u << 20)) break;  // a long zero-filled segment
            }
        } catch (const bh::EConvertError&) {
        }
    }
    reader.CloseObjectFile();
    if (!whole) return;

    uint32_t count = 0;
    if (reader.LoadImage(path, offset, count, 64, 0, 0, base)) {
        TBuffer buffer;
        uint32_t addr;
        uint16_t len;
        uint64_t blocks = 0;
        while (reader.GetImageBlock(maxLen, addr, buffer, len)) {
            if (len == 0 || len > std::max<uint16_t>(1, maxLen)) Fail("image block length");
            if (++blocks > (1u << 22)) Fail("image blocks without end");
        }
    }
    reader.CloseObjectFile();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bhfuzz::Sink sink;
    static bh::ScopedMessageSink scoped(sink);
    if (size < 4) return 0;
    Input in{data, size};
    const uint8_t mode = in.Byte();
    const uint8_t gByte = in.Byte();
    const uint32_t g = (gByte & 0x80) ? (gByte & 0x7F) * 37u : (gByte & 0x0F);  // 0..15 mostly, large at times
    const uint16_t maxLen = static_cast<uint16_t>(in.Byte() << 8 | in.Byte());
    const std::string path = TempPath();
    try {
        switch (mode % 4) {
            case 0:
            case 3: {
                WriteAll(path, in.p, in.n);
                const uint32_t offset = static_cast<uint32_t>(mode) << 12;
                RunRaw(path, in.n, g, maxLen, offset, static_cast<uint32_t>(gByte) << 8, true, mode % 4 == 3);
                break;
            }
            case 1: {
                const uint64_t limit = (mode & 0x40) ? 0xFFFFFFFFull : 0x30000;
                std::vector<Rec> recs = MakeRecords(in, limit, 60);
                std::string text = SrecText(recs, (mode & 0x20) != 0);
                WriteAll(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
                CheckKnown(path, recs, 1, g == 0 ? 1 : g, maxLen);
                break;
            }
            case 2: {
                std::vector<Rec> recs = MakeRecords(in, 0x300000, 255);
                std::string text = HexText(recs);
                WriteAll(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
                CheckKnown(path, recs, 2, 1, maxLen);
                break;
            }
        }
    } catch (const bh::EConvertError&) {
        // A bad data pair in a raw file: reported to the caller, as designed.
    }
    return 0;
}
