#pragma once
// Checks shared by the image reader tests and the reader's fuzz target: drains a
// reader into its blocks and checks their shape and their content against the data
// the file is known to hold.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/ReadS19.h"
#include "platform/Convert.h"

namespace readercheck {

struct Block {
    uint64_t addr = 0;
    std::vector<uint8_t> bytes;
    std::vector<bool> filler;  // per byte: the reader marked it as no data of the image
};

struct Drain {
    std::vector<Block> blocks;
    bool failed = false;  // ReadFailed() after the last call
    bool threw = false;   // a conversion error left NewGetBuffer
    std::string error;    // its text
    bool endless = false; // more than the allowed number of blocks
};

inline Drain DrainReader(TObjectReader& reader, uint16_t maxLen, bool use64, size_t maxBlocks = 10000000) {
    Drain d;
    TBuffer buffer;
    try {
        for (;;) {
            uint16_t len = 0;
            uint64_t addr = 0;
            bool ok;
            if (use64) {
                ok = reader.NewGetBuffer64(maxLen, addr, buffer, len);
            } else {
                uint32_t a32 = 0;
                ok = reader.NewGetBuffer(maxLen, a32, buffer, len);
                addr = a32;
            }
            if (!ok) break;
            Block b{addr, std::vector<uint8_t>(buffer.begin(), buffer.begin() + len), std::vector<bool>(len, false)};
            for (const auto& [from, to] : reader.LastFiller())
                for (uint32_t j = from; j < to && j < len; ++j) b.filler[j] = true;
            d.blocks.push_back(std::move(b));
            if (d.blocks.size() > maxBlocks) {
                d.endless = true;
                break;
            }
        }
    } catch (const bh::EConvertError& e) {
        d.threw = true;
        d.error = e.what();
    }
    d.failed = reader.ReadFailed();
    return d;
}

// Shape: every block non-empty and within the limit, S-record and ELF blocks aligned
// to the granularity in force. Returns "" or what is wrong.
inline std::string CheckShape(const Drain& d, int format, uint32_t granularity, uint16_t maxLen) {
    const size_t m = std::min<size_t>(maxLen, TBufferSize);
    const uint32_t g = std::max<uint32_t>(1, std::min<uint32_t>(granularity, static_cast<uint32_t>(m)));
    for (size_t i = 0; i < d.blocks.size(); ++i) {
        const Block& b = d.blocks[i];
        const size_t len = b.bytes.size();
        const std::string where = "block " + std::to_string(i) + " at " + std::to_string(b.addr);
        if (len == 0) return where + ": empty";
        if (len > TBufferSize) return where + ": longer than TBuffer";
        if (len > m) return where + ": length " + std::to_string(len) + " over " + std::to_string(m);
        if ((format == 1 || format == 3) && b.addr % g != 0) return where + ": not aligned to " + std::to_string(g);
    }
    return "";
}

// What the file holds: data bytes by address; addresses written twice with different
// values are left out of the comparison.
struct Expect {
    std::map<uint64_t, uint8_t> data;
    std::set<uint64_t> conflict;
    void Put(uint64_t addr, uint8_t value) {
        auto it = data.find(addr);
        if (it != data.end() && it->second != value) conflict.insert(addr);
        data[addr] = value;
    }
};

// Content: every data byte is delivered with its value; a byte that is not data is
// $FF; a block may hold $FF over data only while no earlier block has delivered that
// data (programming $FF first changes nothing). With `callerPad` each block counts as
// padded with $FF up to a multiple of the granularity, as the program dialog does.
// The reader marks every byte of a block that is not data as filler; a data byte counts
// as delivered only where it is not marked (filler may repeat data another block
// delivers).
inline std::string CheckContent(const Drain& d, const Expect& e, uint32_t granularity, bool callerPad) {
    std::set<uint64_t> delivered;
    for (size_t i = 0; i < d.blocks.size(); ++i) {
        const Block& b = d.blocks[i];
        size_t len = b.bytes.size();
        size_t padded = len;
        if (callerPad && granularity > 1) padded = (len + granularity - 1) / granularity * granularity;
        for (size_t j = 0; j < padded; ++j) {
            const uint64_t p = b.addr + j;
            const uint8_t v = j < len ? b.bytes[j] : 0xFF;
            if (e.conflict.count(p) != 0) continue;
            auto it = e.data.find(p);
            const bool filler = j < len && j < b.filler.size() && b.filler[j];
            if (j < len && !filler && it == e.data.end())
                return "block " + std::to_string(i) + " does not mark " + std::to_string(p) + " as filler";
            if (it == e.data.end()) {
                if (v != 0xFF)
                    return "block " + std::to_string(i) + " puts " + std::to_string(v) + " at " + std::to_string(p) +
                           " where the file has no data";
                continue;
            }
            if (v == it->second) {
                if (j < len && !filler) delivered.insert(p);
                continue;
            }
            if (v == 0xFF && delivered.count(p) == 0) continue;
            return "block " + std::to_string(i) + " puts " + std::to_string(v) + " at " + std::to_string(p) +
                   " over data " + std::to_string(it->second);
        }
    }
    for (const auto& [p, v] : e.data) {
        if (e.conflict.count(p) == 0 && delivered.count(p) == 0)
            return "data at " + std::to_string(p) + " never delivered";
    }
    return "";
}

}  // namespace readercheck
