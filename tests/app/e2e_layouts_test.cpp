// Images of every shape on every sample board: one table of run layouts (runs that end
// just before a 1 KB or 4 KB boundary with another run after them, a run over a 4 KB
// boundary with odd ends, 1-byte runs, two runs in one bus word, a run over a sector
// end, a run up to the last byte of the flash), each programmed through the main
// window on the board its .kvr describes, plain and with erase first where the dialog
// offers it (all but the on-chip CMF and MPC5554 flashes). The whole flash is compared afterwards: the image's bytes over the old
// contents (a pattern that is not $FF), or over $FF in the sectors erased first; Verify
// of the same file then finds it there.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_window_fixture.h"

namespace {

using e2e::Last;

// Where a run of a layout is placed: from the flash's first byte, from the end of its
// first sector, or from the first address after the flash.
enum class From { FlashStart, FirstSectorEnd, FlashEnd };

struct ImageRun {
    From from;
    int64_t offset;
    uint32_t length;
};

struct Layout {
    const char* name;
    std::vector<ImageRun> runs;
};

const std::vector<Layout>& Layouts() {
    static const std::vector<Layout> kLayouts = {
        {"a run ends 1 byte before a 4 KB boundary, another run after it",
         {{From::FlashStart, 0x3000, 0xFFF}, {From::FlashStart, 0x5000, 0x10}}},
        {"a run ends 2 bytes before a 4 KB boundary, another run after it",
         {{From::FlashStart, 0x3000, 0xFFE}, {From::FlashStart, 0x5000, 0x10}}},
        {"a run ends 3 bytes before a 4 KB boundary, another run after it",
         {{From::FlashStart, 0x3000, 0xFFD}, {From::FlashStart, 0x5000, 0x10}}},
        {"runs end 1, 2 and 3 bytes before 1 KB boundaries, another run after them",
         {{From::FlashStart, 0x2200, 0x1FF},
          {From::FlashStart, 0x2500, 0x2FE},
          {From::FlashStart, 0x2900, 0x2FD},
          {From::FlashStart, 0x2D00, 0x8}}},
        {"a run over a 4 KB boundary with odd ends, another run after it",
         {{From::FlashStart, 0x4FF3, 0x18}, {From::FlashStart, 0x5801, 0x2}}},
        {"a run over several 4 KB blocks with odd ends, another run after it",
         {{From::FlashStart, 0x6005, 0x2FF9}, {From::FlashStart, 0x9003, 0x6}}},
        {"1-byte runs, one the last byte before a 4 KB boundary",
         {{From::FlashStart, 0x1003, 1}, {From::FlashStart, 0x1FFF, 1}, {From::FlashStart, 0x3001, 1}}},
        {"two runs inside one bus word", {{From::FlashStart, 0x1009, 1}, {From::FlashStart, 0x100B, 1}}},
        {"a run over a sector end", {{From::FirstSectorEnd, -0xD, 0x14}}},
        {"a run up to the last byte of the flash", {{From::FlashEnd, -0x1003, 0x1003}}},
    };
    return kLayouts;
}

// The image's byte at `address` in the layout numbered `k`: its top bit set, never $FF.
uint8_t ImageByte(uint64_t address, size_t k) {
    const uint8_t v = static_cast<uint8_t>(0x80 | ((address * 7 + k * 29) & 0x7F));
    return v == 0xFF ? 0xA5 : v;
}

class LayoutsEndToEnd : public e2e::EveryBoardEndToEnd {
protected:

    // The flash of the board as its description chooses it.
    struct Flash {
        uint64_t first = 0, size = 0, firstSectorEnd = 0;
        std::vector<bh::FlashSector> sectors;
        uint64_t End() const { return first + size; }
    };
    Flash FlashOf() const {
        const bh::SectorTable& table = window_->State().sectors;
        Flash f;
        f.sectors = table.sectors;
        if (f.sectors.empty()) return f;
        f.first = f.sectors.front().start;
        for (const auto& s : f.sectors) f.size += s.size;
        f.firstSectorEnd = f.first + f.sectors.front().size;
        return f;
    }

    // The layout's bytes on this flash.
    static std::map<uint64_t, uint8_t> Place(const Layout& layout, size_t k, const Flash& f) {
        std::map<uint64_t, uint8_t> bytes;
        for (const ImageRun& r : layout.runs) {
            const uint64_t anchor = r.from == From::FlashStart       ? f.first
                                    : r.from == From::FirstSectorEnd ? f.firstSectorEnd
                                                                     : f.End();
            const uint64_t at = anchor + static_cast<uint64_t>(r.offset);
            for (uint64_t a = at; a < at + r.length; ++a) bytes[a] = ImageByte(a, k);
        }
        return bytes;
    }

    // Programs the layout over the old contents (erase first when `erase`) and compares
    // the whole flash; Verify then matches.
    void ProgramLayout(const Layout& layout, size_t k, const Flash& f, bool erase, const std::string& done) {
        const std::map<uint64_t, uint8_t> bytes = Place(layout, k, f);
        const bool elf64 = f.End() - 1 > 0xFFFFFFFFull;
        const std::string image = WriteImage(bytes, elf64 ? "layout.elf" : "layout.s19", elf64);

        // The old contents everywhere but under the image, which is blank.
        std::vector<uint8_t> flash(f.size);
        for (uint64_t i = 0; i < f.size; ++i) flash[i] = e2e::OldByte(f.first + i);
        for (const auto& [a, v] : bytes) flash[a - f.first] = 0xFF;
        Poke(f.first, flash);

        const Outcome o = Program(image, erase);
        EXPECT_EQ(o.eraseFirst, erase);
        EXPECT_EQ(o.label, done) << Last(o.messages);

        // Erase first clears every sector from the image's first to its last.
        if (o.eraseFirst) {
            const uint64_t lo = bytes.begin()->first, hi = bytes.rbegin()->first;
            for (const auto& s : f.sectors)
                if (s.start + s.size > lo && s.start <= hi)
                    std::fill(flash.begin() + (s.start - f.first), flash.begin() + (s.start + s.size - f.first), 0xFF);
        }
        for (const auto& [a, v] : bytes) flash[a - f.first] = v;
        const std::vector<uint8_t> got = Peek(f.first, f.size);
        if (got != flash) {
            size_t first = 0, count = 0;
            for (size_t i = got.size(); i-- > 0;)
                if (got[i] != flash[i]) {
                    first = i;
                    ++count;
                }
            ADD_FAILURE() << count << " bytes differ, the first at " << std::hex << f.first + first << ": "
                          << int{got[first]} << " for " << int{flash[first]}
                          << (bytes.count(f.first + first) ? " (image)" : "");
        }
        const Outcome v = Verify(image);
        EXPECT_EQ(v.label, "Flash Content Matches File") << Last(v.messages);
    }
};

// Every layout of the table, plain and erased first, on the board: the program ends
// complete and the whole flash is the image over what it held.
TEST_P(LayoutsEndToEnd, EveryRunLayoutProgramsAndVerifies) {
    const std::string& board = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenDescribed(board));
    const Flash f = FlashOf();
    ASSERT_GE(f.sectors.size(), 2u);
    ASSERT_GE(f.size, 0x10000u);
    // The MPC5554's driver images program without a verify pass.
    const std::string done = board == "board_mpc5554.ini" ? "Program Complete" : "Program/Verify Complete";
    // The dialog offers no erase first for the on-chip CMF and MPC5554 flashes.
    const bool eraseOffered = board != "board_mpc555.ini" && board != "board_mpc5554.ini";
    for (bool erase : {false, true}) {
        if (erase && !eraseOffered) continue;
        for (size_t k = 0; k < Layouts().size(); ++k) {
            SCOPED_TRACE(std::string(Layouts()[k].name) + (erase ? ", erase first" : ""));
            ProgramLayout(Layouts()[k], k, f, erase, done);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, LayoutsEndToEnd, ::testing::ValuesIn(e2e::BoardFiles()),
                         e2e::BoardParamName);

}  // namespace
