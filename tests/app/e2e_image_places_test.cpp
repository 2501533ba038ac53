// Images placed where a linker or the user puts them, on every sample board through the
// main window: segments that start 1 to 7 bytes past a bus word (ELF, S-records, Intel
// HEX) program over the old contents and verify, with the flash compared byte for byte;
// Verify names a byte changed at any 1 KB or 4 KB edge of such a segment, or at its
// ends; and a start typed so that the image moves off its bus words is refused before
// anything is written, while moves by a multiple of the width land where typed.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e_window_fixture.h"

namespace {

using e2e::Last;

enum class Format { Elf, Srec, IntelHex };

const char* FormatName(Format f) { return f == Format::Elf ? "ELF" : f == Format::Srec ? "S-records" : "Intel HEX"; }

// The image's byte at `address`: its top bit set, never $FF.
uint8_t ImageByte(uint64_t address, uint32_t salt) {
    const uint8_t v = static_cast<uint8_t>(0x80 | ((address * 11 + salt * 37) & 0x7F));
    return v == 0xFF ? 0xA5 : v;
}

// One segment: `length` bytes from `at`.
struct Segment {
    uint64_t at;
    uint32_t length;
    uint64_t End() const { return at + length; }
};

class ImagePlacesEndToEnd : public e2e::EveryBoardEndToEnd {
protected:

    uint64_t FlashFirst() const { return window_->State().sectors.sectors.front().start; }
    uint64_t FlashEnd() const {
        uint64_t end = FlashFirst();
        for (const auto& s : window_->State().sectors.sectors) end += s.size;
        return end;
    }
    bool Wide() const { return FlashEnd() - 1 > 0xFFFFFFFFull; }
    bool Cmf() const { return GetParam() == "board_mpc555.ini"; }
    bool Mpc5554() const { return GetParam() == "board_mpc5554.ini"; }
    std::string Done() const { return Mpc5554() ? "Program Complete" : "Program/Verify Complete"; }
    // The bus words the board's flash is written in: the bus width, 8 bytes on the MPC5554.
    uint32_t Unit() const {
        if (Mpc5554()) return 8;
        const bh::MainState& s = window_->State();
        return static_cast<uint32_t>(std::atoi(s.form.FlashWidthComboBox.c_str()) / 8 *
                                     std::atoi(s.form.FlashChipsPerSectorComboBox.c_str()));
    }

    // The segments as an image file of `format` named `name`.
    std::string Write(const std::vector<Segment>& segments, uint32_t salt, Format format, const std::string& name) {
        if (format == Format::Elf) {
            readertest::ElfLayout elf;
            elf.cls = Wide() ? 2 : 1;
            elf.big = true;
            for (const Segment& s : segments) {
                std::vector<uint8_t> data(s.length);
                for (uint32_t i = 0; i < s.length; ++i) data[i] = ImageByte(s.at + i, salt);
                elf.segs.push_back(readertest::ElfSeg{1, 5, s.at, s.at, data});
            }
            bhtest::WriteFile(dir_.file(name), readertest::MakeElf(elf));
            return name;
        }
        std::vector<std::string> lines;
        uint32_t upper = 0;
        bool announced = false;
        for (const Segment& s : segments)
            for (uint32_t off = 0; off < s.length; off += 16) {
                const uint64_t a = s.at + off;
                std::vector<uint8_t> rec(std::min<uint32_t>(16, s.length - off));
                for (size_t i = 0; i < rec.size(); ++i) rec[i] = ImageByte(a + i, salt);
                if (format == Format::Srec) {
                    lines.push_back(readertest::SRec(3, static_cast<uint32_t>(a), rec));
                    continue;
                }
                // Intel HEX: records split where they cross a 64 KB line, each line announced.
                for (size_t part = 0; part < rec.size();) {
                    const uint64_t pa = a + part;
                    const size_t n = std::min<size_t>(rec.size() - part, 0x10000 - (pa & 0xFFFF));
                    if (!announced || (pa >> 16) != upper) {
                        upper = static_cast<uint32_t>(pa >> 16);
                        announced = true;
                        lines.push_back(readertest::HexRec(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)}));
                    }
                    lines.push_back(readertest::HexRec(0, static_cast<uint16_t>(pa & 0xFFFF),
                                                       std::vector<uint8_t>(rec.begin() + part, rec.begin() + part + n)));
                    part += n;
                }
            }
        lines.push_back(format == Format::Srec ? "S70500000000FA" : ":00000001FF");
        bhtest::WriteFile(dir_.file(name), readertest::Lines(lines));
        return name;
    }

    // The old contents over [from, to), blank under the segments.
    std::vector<uint8_t> Prepare(uint64_t from, uint64_t to, const std::vector<Segment>& segments) {
        std::vector<uint8_t> flash(to - from);
        for (uint64_t p = from; p < to; ++p) flash[p - from] = e2e::OldByte(p);
        for (const Segment& s : segments)
            for (uint64_t p = s.at; p < s.End(); ++p) flash[p - from] = 0xFF;
        Poke(from, flash);
        return flash;
    }

    // The flash over [from, to) is `want`, byte for byte.
    void ExpectFlash(uint64_t from, const std::vector<uint8_t>& want, const char* what) {
        const std::vector<uint8_t> got = Peek(from, want.size());
        if (got == want) return;
        size_t first = 0, count = 0;
        for (size_t i = got.size(); i-- > 0;)
            if (got[i] != want[i]) {
                first = i;
                ++count;
            }
        ADD_FAILURE() << what << ": " << count << " bytes differ, the first at " << std::hex << from + first << ": "
                      << int{got[first]} << " for " << int{want[first]};
    }

    // Runs Program (erase first when `erase` and offered) or Verify with `start` typed
    // in its start edit (empty: as the dialog proposes it).
    Outcome Run(bool program, const std::string& image, const std::string& start, bool erase = false) {
        return RunOperation(
            program ? window_->ProgramFlashBtn : window_->VerifyBtn,
            [&](QDialog& d) {
                chooser_.nextOpen = dir_.file(image);
                if (program) {
                    auto& form = dynamic_cast<TProgramDialogForm&>(d);
                    form.ProgramBrowseButton->click();
                    if (!start.empty()) form.StartProgrammingAtEdit->setText(QString::fromStdString(start));
                    if (erase != form.EraseBeforeProgramCheckBox->isChecked() && form.EraseBeforeProgramCheckBox->isEnabled())
                        form.EraseBeforeProgramCheckBox->click();
                    EXPECT_TRUE(form.ProgramButton->isEnabled()) << sink_.Last();
                    form.ProgramButton->click();
                } else {
                    auto& form = dynamic_cast<TVerifyDialogForm&>(d);
                    form.VerifyBrowseButton->click();
                    if (!start.empty()) form.StartVerifyingEdit->setText(QString::fromStdString(start));
                    EXPECT_TRUE(form.VerifyButton->isEnabled()) << sink_.Last();
                    form.VerifyButton->click();
                }
            },
            {});
    }

    std::string Address(uint64_t a) const {
        return TIOUtils::NumberToString(static_cast<int64_t>(a), window_->State().AddressDigits());
    }

    // Verify names `changed` (the first address of the value holding it where the board
    // compares wider values) and never says the flash matches.
    void ExpectVerifyNames(const std::string& image, uint64_t changed) {
        const Outcome v = Run(false, image, "");
        EXPECT_NE(v.label, "Flash Content Matches File");
        const std::string lead = "Verify Mismatch at: ";
        ASSERT_EQ(v.label.rfind(lead, 0), 0u) << v.label << " " << Last(v.messages);
        std::string shown = v.label.substr(lead.size(), v.label.find(' ', lead.size()) - lead.size());
        if (shown.rfind("0x", 0) == 0) shown = shown.substr(2);
        if (shown.rfind("$", 0) == 0) shown = shown.substr(1);
        const uint32_t width = FlashProbe->VerifyValueBytes();
        const uint64_t value = width > 1 ? changed - changed % width : changed;
        EXPECT_EQ(std::strtoull(shown.c_str(), nullptr, 16), value) << v.label << " for a byte changed at " << std::hex
                                                                    << changed;
    }
};

// Segments that start 1 to 7 bytes past a bus word, of lengths that with the pad in front
// reach past a 1 KB or 4 KB run, in ELF, S-records and Intel HEX: each programs over the
// old contents and the flash is byte for byte the image over them; Verify matches, and
// names any one byte changed at a 1 KB or 4 KB edge inside a segment, at its first byte
// or its last bytes; with two bytes changed it names the first.
TEST_P(ImagePlacesEndToEnd, SegmentsStartingPastABusWordProgramAndEveryByteIsVerified) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed(GetParam()));
    const uint64_t f = FlashFirst();
    ASSERT_GE(FlashEnd() - f, 0x28000u);
    const uint64_t from = f + 0x20000, to = f + 0x28000;
    for (Format format : {Format::Elf, Format::Srec, Format::IntelHex}) {
        if (format != Format::Elf && Wide()) continue;  // S-records and Intel HEX hold 32-bit addresses
        for (uint32_t past = 1; past <= 7; ++past) {
            SCOPED_TRACE(std::string(FormatName(format)) + ", segments " + std::to_string(past) + " bytes past a bus word");
            const std::vector<Segment> segments = {
                {f + 0x21000 + past, 0x1FFE}, {f + 0x24000 + past, 0x3FE}, {f + 0x26000 + past, 0xFFE}};
            const std::string image = Write(segments, past, format, format == Format::Elf ? "v.elf"
                                                                    : format == Format::Srec ? "v.s19"
                                                                                             : "v.hex");
            std::vector<uint8_t> want = Prepare(from, to, segments);
            const Outcome o = Run(true, image, "");
            EXPECT_EQ(o.label, Done()) << Last(o.messages);
            for (const Segment& s : segments)
                for (uint64_t p = s.at; p < s.End(); ++p) want[p - from] = ImageByte(p, past);
            ExpectFlash(from, want, "after Program");
            // Verify opened on what Program leaves (the file and its start, no Browse)
            // compares the image where Program put it.
            const Outcome carried = RunOperation(
                window_->VerifyBtn,
                [&](QDialog& d) {
                    auto& form = dynamic_cast<TVerifyDialogForm&>(d);
                    EXPECT_TRUE(form.VerifyButton->isEnabled()) << sink_.Last();
                    form.VerifyButton->click();
                },
                {});
            EXPECT_EQ(carried.label, "Flash Content Matches File") << Last(carried.messages);
            const Outcome v = Run(false, image, "");
            ASSERT_EQ(v.label, "Flash Content Matches File") << Last(v.messages);
            if (format != Format::Elf) continue;  // the compares are the reader's alike

            std::vector<uint64_t> changes;
            for (const Segment& s : segments) {
                changes.push_back(s.at);
                for (uint64_t edge = (s.at / 0x400 + 1) * 0x400; edge < s.End(); edge += 0x400) {
                    changes.push_back(edge - 1);
                    changes.push_back(edge);
                }
                changes.push_back(s.End() - 2);
                changes.push_back(s.End() - 1);
            }
            for (uint64_t at : changes) {
                const uint8_t was = Peek(at, 1)[0];
                Poke(at, {static_cast<uint8_t>(was ^ 0x5A)});
                ExpectVerifyNames(image, at);
                Poke(at, {was});
            }
            // Two bytes changed: the first is named.
            const uint64_t first = f + 0x22000, second = segments[2].End() - 1;
            const std::vector<uint8_t> a = Peek(first, 1), b = Peek(second, 1);
            Poke(first, {static_cast<uint8_t>(a[0] ^ 0x01)});
            Poke(second, {static_cast<uint8_t>(b[0] ^ 0x01)});
            ExpectVerifyNames(image, first);
            Poke(first, a);
            Poke(second, b);
            ExpectFlash(from, want, "after the changes");
        }
    }
}

// A start typed so that the image moves by an amount that is not a multiple of the bus
// words the flash is written in is refused by Program before anything is written (not
// even with erase first), naming the width; Verify refuses it too. Moves by a multiple
// land exactly where typed, over the old contents, and verify there. The CMF flash keeps
// its own rule: a start above the image's must lie on a 64-byte block, any other move
// lands where typed.
TEST_P(ImagePlacesEndToEnd, StartOffTheBusWordsIsRefusedAndMovesByAMultipleLandWhereTyped) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed(GetParam()));
    const uint64_t f = FlashFirst();
    ASSERT_GE(FlashEnd() - f, 0x34000u);
    const uint64_t from = f + 0x2F000, to = f + 0x34000;
    const Segment segment{f + 0x31000, 0x1800};
    const std::string image = Write({segment}, 3, Wide() ? Format::Elf : Format::Srec, Wide() ? "m.elf" : "m.s19");
    const uint32_t unit = Unit();
    ASSERT_GE(unit, 1u);
    const bool eraseOffered = !Cmf() && !Mpc5554();
    for (int64_t move : {1, 2, 3, -3, 4, -4, 5, 6, 7, 8, -8, 64, -64}) {
        for (bool erase : {false, true}) {
            if (erase && !eraseOffered) continue;
            SCOPED_TRACE("moved by " + std::to_string(move) + (erase ? ", erase first" : ""));
            const Segment moved{segment.at + static_cast<uint64_t>(move), segment.length};
            std::vector<uint8_t> want = Prepare(from, to, {moved});
            const std::string start = Address(moved.at);
            const Outcome o = Run(true, image, start, erase);
            const bool cmfRefuses = Cmf() && move > 0 && moved.at % 64 != 0;
            const bool refused = Cmf() ? cmfRefuses : move % static_cast<int64_t>(unit) != 0;
            if (refused) {
                const std::string text = cmfRefuses ? "Start Programming At Flash Address Must Be Divisable by 64"
                                                    : "Start Programming at Flash Address Must Move the Image by a "
                                                      "Multiple of the Flash Width (" + std::to_string(unit) +
                                                      (unit == 1 ? " byte)" : " bytes)");
                EXPECT_EQ(o.messages, std::vector<std::string>{text});
                EXPECT_NE(o.label, Done());
                ExpectFlash(from, want, "after a refused start");
                if (!Cmf()) {
                    const Outcome v = Run(false, image, start);
                    EXPECT_EQ(v.messages, std::vector<std::string>{
                                              "Start Verifying at Flash Address Must Move the Image by a Multiple of "
                                              "the Flash Width (" + std::to_string(unit) + " bytes)"});
                    EXPECT_NE(v.label, "Flash Content Matches File");
                }
                continue;
            }
            EXPECT_EQ(o.label, Done()) << Last(o.messages);
            if (erase) {
                // The sectors the moved image covers are erased first.
                for (const auto& s : window_->State().sectors.sectors) {
                    if (s.start + s.size <= moved.at || s.start >= moved.End()) continue;
                    for (uint64_t p = std::max(s.start, from); p < std::min(s.start + s.size, to); ++p) want[p - from] = 0xFF;
                }
            }
            for (uint64_t p = moved.at; p < moved.End(); ++p) want[p - from] = ImageByte(p - move, 3);
            ExpectFlash(from, want, "after Program");
            const Outcome v = Run(false, image, start);
            EXPECT_EQ(v.label, "Flash Content Matches File") << Last(v.messages);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, ImagePlacesEndToEnd, ::testing::ValuesIn(e2e::BoardFiles()),
                         e2e::BoardParamName);

}  // namespace
