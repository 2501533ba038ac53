// Program over flash that was not erased, on every sample board through the main window:
// where the image needs a bit to go from 0 to 1, the run never ends in a completion (the
// flash cannot hold the image); it names the place that did not take, and the bytes
// around the image stay as they were. A page write that erases its page itself (SAM7)
// completes, and then the flash holds the image, byte for byte.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e_window_fixture.h"

namespace {

using e2e::Last;

// The image's byte at `address`: its top bit set, so it never fits over an old byte
// with that bit clear (e2e::OldByte).
uint8_t ImageByte(uint64_t address) { return static_cast<uint8_t>(0x80 | ((address * 7 + 3) & 0x7F)); }

class UnerasedEndToEnd : public e2e::EveryBoardEndToEnd {
protected:
    uint64_t FlashFirst() const { return window_->State().sectors.sectors.front().start; }
    bool Wide() const { return window_->State().sectors.end - 1 > 0xFFFFFFFFull; }
    bool Mpc5554() const { return GetParam() == "board_mpc5554.ini"; }
    // A page write that erases the page it writes.
    bool ErasesItsPages() const { return GetParam() == "board_sam7.ini"; }
    std::string Done() const { return Mpc5554() ? "Program Complete" : "Program/Verify Complete"; }

    // `length` bytes from `at` as an image file (ELF where addresses pass 32 bits).
    std::string WriteSegment(uint64_t at, uint32_t length) {
        std::map<uint64_t, uint8_t> bytes;
        for (uint64_t p = at; p < at + length; ++p) bytes[p] = ImageByte(p);
        return WriteImage(bytes, Wide() ? "over.elf" : "over.s19", Wide());
    }

    // Program without erase, the dialog's own start.
    Outcome ProgramOver(const std::string& image) {
        return RunOperation(
            window_->ProgramFlashBtn,
            [&](QDialog& d) {
                auto& form = dynamic_cast<TProgramDialogForm&>(d);
                chooser_.nextOpen = dir_.file(image);
                form.ProgramBrowseButton->click();
                if (form.EraseBeforeProgramCheckBox->isChecked() && form.EraseBeforeProgramCheckBox->isEnabled())
                    form.EraseBeforeProgramCheckBox->click();
                EXPECT_TRUE(form.ProgramButton->isEnabled()) << sink_.Last();
                form.ProgramButton->click();
            },
            {});
    }
};

// Old contents under every byte of an image (and around it): the image cannot take
// anywhere. Old contents under one byte of an otherwise blank place, in the second copy
// or run of the image: the run fails there (at that byte or the bus word, page or block
// holding it) after the bytes before it took. Either way no completion, and the bytes
// outside the image are as they were; Verify does not match. SAM7 pages are erased by
// their write: the run completes and the flash holds the image.
TEST_P(UnerasedEndToEnd, ProgramOverOldContentsCompletesOnlyWhenTheFlashHoldsTheImage) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed(GetParam()));
    const uint64_t f = FlashFirst();
    ASSERT_GE(window_->State().sectors.end - f, 0x28000u);
    const uint64_t from = f + 0x20000, to = f + 0x28000;
    const uint64_t at = f + 0x21000;
    const uint32_t length = 0x1800;
    const std::string image = WriteSegment(at, length);
    const auto expectFlash = [&](const std::vector<uint8_t>& want, const char* what) {
        const std::vector<uint8_t> got = Peek(from, want.size());
        size_t wrong = 0, first = 0;
        for (size_t i = got.size(); i-- > 0;)
            if (got[i] != want[i]) {
                first = i;
                ++wrong;
            }
        EXPECT_EQ(wrong, 0u) << what << ": the first difference at " << std::hex << from + first << ": "
                             << int{got[first]} << " for " << int{want[first]};
    };

    struct Case {
        const char* name;
        uint64_t oldFrom, oldTo;  // the old contents under the image: [oldFrom, oldTo)
    };
    // A byte late in the image: past the first 4 KB (the second copy, run or block of
    // every board) and not on a bus word's first byte.
    const uint64_t late = at + 0x1403;
    for (const Case& c : {Case{"old contents under the whole image", at, at + length},
                          Case{"old contents under one byte", late, late + 1}}) {
        SCOPED_TRACE(c.name);
        // Old contents around the image, and under it where the case says; blank elsewhere.
        std::vector<uint8_t> flash(to - from);
        for (uint64_t p = from; p < to; ++p) {
            const bool underImage = p >= at && p < at + length;
            const bool old = !underImage || (p >= c.oldFrom && p < c.oldTo);
            flash[p - from] = old ? e2e::OldByte(p) : 0xFF;
        }
        Poke(from, flash);
        const Outcome o = ProgramOver(image);
        if (ErasesItsPages()) {
            EXPECT_EQ(o.label, Done()) << Last(o.messages);
            std::vector<uint8_t> want = flash;
            for (uint64_t p = at; p < at + length; ++p) want[p - from] = ImageByte(p);
            expectFlash(want, "a page write over old contents");
            const Outcome v = Verify(image);
            EXPECT_EQ(v.label, "Flash Content Matches File") << Last(v.messages);
            continue;
        }
        EXPECT_TRUE(NotCompleted(o.label)) << o.label << " " << Last(o.messages);
        EXPECT_NE(o.label.find("Failed to Program"), std::string::npos) << o.label << " " << Last(o.messages);
        EXPECT_EQ(o.gauge, 0) << o.label;
        // Outside the image nothing changed.
        const std::vector<uint8_t> got = Peek(from, flash.size());
        for (uint64_t p = from; p < to; ++p) {
            if (p >= at && p < at + length) continue;
            if (got[p - from] != flash[p - from]) {
                ADD_FAILURE() << "outside the image at " << std::hex << p << ": " << int{got[p - from]} << " for "
                              << int{flash[p - from]};
                break;
            }
        }
        const Outcome v = Verify(image);
        EXPECT_NE(v.label, "Flash Content Matches File") << Last(v.messages);
        EXPECT_EQ(v.label.rfind("Verify Mismatch at: ", 0), 0u) << v.label << " " << Last(v.messages);
        // The place named: the first byte that could not take, or the bus word, row or
        // block holding it (at most 1 KB before it); for the whole image its first byte.
        const uint64_t cannot = c.oldFrom;
        uint64_t first = 0, last = 0;
        if (o.label.rfind("Block ", 0) == 0) {
            char* end = nullptr;
            first = std::strtoull(o.label.c_str() + 6, &end, 16);
            last = std::strtoull(end + 3, nullptr, 16);  // " - "
        } else {
            ASSERT_EQ(o.label.rfind("Location: ", 0), 0u) << o.label;
            first = last = std::strtoull(o.label.c_str() + 10, nullptr, 16);
            last = first + 0x3FF;
            if (cannot == at) last = at;
        }
        EXPECT_LE(first, cannot) << o.label;
        EXPECT_GE(last, cannot) << o.label;
        EXPECT_GE(first, at) << o.label;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, UnerasedEndToEnd, ::testing::ValuesIn(e2e::BoardFiles()), e2e::BoardParamName);

}  // namespace
