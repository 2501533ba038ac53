// An image that gives a byte twice, through the main window on a few sample boards: with
// two different values Program (erase first ticked) and Verify refuse it when the file is
// chosen, naming the address, and nothing is erased, written or compared: the flash is
// byte for byte as it was and the start buttons stay off. The same value twice programs
// and verifies as any image (the CMF flash keeps its own rule: any overlap is refused).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <map>
#include <string>
#include <vector>

#include "e2e_window_fixture.h"

namespace {

using e2e::Last;

class GivenTwiceEndToEnd : public e2e::EveryBoardEndToEnd {
protected:
    uint64_t FlashFirst() const { return window_->State().sectors.sectors.front().start; }
    bool Wide() const { return window_->State().sectors.end - 1 > 0xFFFFFFFFull; }

    // Two stretches of 0x40 bytes, the second over the last half of the first; with
    // `differ` the byte at `at` + $30 differs between them. ELF segments where
    // addresses pass 32 bits, else S-records.
    std::string WriteOverlap(uint64_t at, bool differ) {
        std::vector<uint8_t> a(0x40), b(0x40);
        for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(0x80 | ((at + i) * 5));
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x80 | ((at + 0x20 + i) * 5));
        if (differ) b[0x10] ^= 0x21;
        const std::string name = std::string(differ ? "differ" : "same") + (Wide() ? ".elf" : ".s19");
        if (Wide()) {
            readertest::ElfLayout elf;
            elf.cls = 2;
            elf.big = true;
            elf.segs.push_back(readertest::ElfSeg{1, 5, at, at, a});
            elf.segs.push_back(readertest::ElfSeg{1, 5, at + 0x20, at + 0x20, b});
            bhtest::WriteFile(dir_.file(name), readertest::MakeElf(elf));
            return name;
        }
        bhtest::WriteFile(dir_.file(name),
                          readertest::Lines({readertest::SRec(3, static_cast<uint32_t>(at), a),
                                             readertest::SRec(3, static_cast<uint32_t>(at + 0x20), b), "S70500000000FA"}));
        return name;
    }
};

TEST_P(GivenTwiceEndToEnd, DifferentValuesAreRefusedBeforeAnythingIsErasedOrWritten) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed(GetParam()));
    const uint64_t f = FlashFirst();
    const uint64_t at = f + 0x21000;
    // Old contents over the sector(s) around the image: an erase or a write would show.
    const uint64_t from = f + 0x18000, to = f + 0x30000;
    ASSERT_LE(to, window_->State().sectors.end);
    std::vector<uint8_t> old(to - from);
    for (uint64_t p = from; p < to; ++p) old[p - from] = e2e::OldByte(p);
    Poke(from, old);

    const std::string differ = WriteOverlap(at, true);
    const uint64_t twice = at + 0x30;
    const std::string text = "Error reading file " + dir_.file(differ) + ": the byte at " +
                             TIOUtils::NumberToString(static_cast<int64_t>(twice), Wide() ? 16 : 8) +
                             " is given twice with different values (" +
                             TIOUtils::NumberToString(static_cast<uint8_t>(0x80 | (twice * 5)), 2) + ", then " +
                             TIOUtils::NumberToString(static_cast<uint8_t>((0x80 | (twice * 5)) ^ 0x21), 2) + ")";
    const Outcome p = RunOperation(
        window_->ProgramFlashBtn,
        [&](QDialog& d) {
            auto& form = dynamic_cast<TProgramDialogForm&>(d);
            if (form.EraseBeforeProgramCheckBox->isEnabled() && !form.EraseBeforeProgramCheckBox->isChecked())
                form.EraseBeforeProgramCheckBox->click();
            chooser_.nextOpen = dir_.file(differ);
            form.ProgramBrowseButton->click();
            EXPECT_FALSE(form.ProgramButton->isEnabled());
            form.ProgramButton->click();  // a click on the button that is off starts nothing
            form.ProgramFromFileEdit->setFocus();
            form.ProgramFromFileEdit->clearFocus();  // the file edit left: scanned again, refused again
        },
        {});
    ASSERT_FALSE(p.messages.empty());
    EXPECT_EQ(p.messages.front(), text);
    for (const std::string& m : p.messages) EXPECT_EQ(m, text);
    EXPECT_NE(p.label, "Program/Verify Complete");
    EXPECT_NE(p.label, "Program Complete");
    EXPECT_EQ(Peek(from, old.size()), old) << "after Program";

    const Outcome v = RunOperation(
        window_->VerifyBtn,
        [&](QDialog& d) {
            auto& form = dynamic_cast<TVerifyDialogForm&>(d);
            chooser_.nextOpen = dir_.file(differ);
            form.VerifyBrowseButton->click();
            EXPECT_FALSE(form.VerifyButton->isEnabled());
            form.VerifyButton->click();
        },
        {});
    // (The dialog opens on the file Program had: that scan says so too.)
    ASSERT_FALSE(v.messages.empty());
    for (const std::string& m : v.messages) EXPECT_EQ(m, text);
    EXPECT_NE(v.label, "Flash Content Matches File");
    EXPECT_EQ(Peek(from, old.size()), old) << "after Verify";

    // The same value twice is an image like any other: erased first, programmed and
    // verified. The CMF flash keeps its own rule: any overlap is refused, nothing written.
    const std::string same = WriteOverlap(at, false);
    const Outcome o = Program(same, true);
    if (GetParam() == "board_mpc555.ini") {
        EXPECT_EQ(o.label, "Sequence Aborted");
        // (after the scan of the file the dialog opens on, the refused one)
        EXPECT_EQ(Last(o.messages), dir_.file(same) + "Contains Overlapping S records at" +
                                        TIOUtils::NumberToString(static_cast<int64_t>(at + 0x20), 8));
        EXPECT_EQ(Peek(from, old.size()), old) << "after a refused overlap";
        return;
    }
    EXPECT_EQ(o.label, GetParam() == "board_mpc5554.ini" ? "Program Complete" : "Program/Verify Complete")
        << Last(o.messages);
    ExpectImageInFlash(same);
    const Outcome matches = Verify(same);
    EXPECT_EQ(matches.label, "Flash Content Matches File") << Last(matches.messages);
}

INSTANTIATE_TEST_SUITE_P(SomeBoards, GivenTwiceEndToEnd,
                         ::testing::Values("board.ini", "board_lpc2138.ini", "board_mips64.ini", "board_mpc555.ini"),
                         e2e::BoardParamName);

}  // namespace
