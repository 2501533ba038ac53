// The image file of an open Program or Verify dialog changes, on every sample board
// through the main window, the flash compared byte for byte: a file rebuilt between
// Browse and the start button is scanned again before anything is erased (an image now
// outside the flash is refused with the flash as it was; one now in other sectors has
// those sectors erased and programmed, never the old ones); while a run goes the file
// edit and Browse are off, and neither a typed name nor Browse changes the image run;
// a start the user moved is carried to the next dialog only for the image it was typed
// for.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e_window_fixture.h"

namespace {

using e2e::Last;

class ChangedImageEndToEnd : public e2e::EveryBoardEndToEnd {
protected:
    const bh::SectorTable& Sectors() const { return window_->State().sectors; }
    uint64_t FlashFirst() const { return Sectors().sectors.front().start; }
    uint64_t FlashEnd() const {
        const bh::FlashSector& last = Sectors().sectors.back();
        return last.start + last.size;  // 0 past the top of a 64-bit space is not a sample board
    }
    bool Wide() const { return FlashEnd() - 1 > 0xFFFFFFFFull; }
    bool Mpc5554() const { return GetParam() == "board_mpc5554.ini"; }
    std::string Done() const { return Mpc5554() ? "Program Complete" : "Program/Verify Complete"; }
    std::string Address(uint64_t a) const {
        return TIOUtils::NumberToString(static_cast<int64_t>(a), window_->State().AddressDigits());
    }

    // `length` bytes from `at`, salted: the file `name` (rewritten in place).
    std::map<uint64_t, uint8_t> Bytes(uint64_t at, uint32_t length, uint32_t salt) const {
        std::map<uint64_t, uint8_t> bytes;
        for (uint64_t a = at; a < at + length; ++a) {
            const uint8_t v = static_cast<uint8_t>(0x80 | ((a * 7 + salt * 29) & 0x7F));
            bytes[a] = v == 0xFF ? 0xA5 : v;
        }
        return bytes;
    }
    std::string Write(const std::map<uint64_t, uint8_t>& bytes, const std::string& stem) {
        return WriteImage(bytes, stem + (Wide() ? ".elf" : ".s19"), Wide());
    }

    // Old contents over the first sectors (up to three), blank under each of `images`;
    // returns them as they now stand.
    std::vector<uint8_t> PrepareFlash(const std::vector<const std::map<uint64_t, uint8_t>*>& images) {
        const uint64_t from = FlashFirst(), to = WatchedEnd();
        std::vector<uint8_t> flash(to - from);
        for (uint64_t p = from; p < to; ++p) flash[p - from] = e2e::OldByte(p);
        for (const auto* image : images)
            for (const auto& [a, v] : *image)
                if (a >= from && a < to) flash[a - from] = 0xFF;
        Poke(from, flash);
        return flash;
    }
    // The sectors the tests' images lie in (their first 8 KB) and the sector after them.
    uint64_t WatchedEnd() const {
        const auto& s = Sectors().sectors;
        size_t n = 0;
        while (n + 1 < s.size() && s[n].start + s[n].size <= FlashFirst() + 0x2000) ++n;
        const bh::FlashSector& last = s[std::min(n + 1, s.size() - 1)];
        return last.start + last.size;
    }
    // The 1-based sectors [first, last] holding bytes [from, to].
    std::vector<uint32_t> SectorsOf(uint64_t from, uint64_t to) const {
        std::vector<uint32_t> out;
        const auto& s = Sectors().sectors;
        for (uint32_t n = 1; n <= s.size(); ++n)
            if (s[n - 1].start <= to && s[n - 1].start + s[n - 1].size > from) out.push_back(n);
        return out;
    }
    // The first sector that starts at `from` or after it.
    bh::FlashSector SectorFrom(uint64_t from) const {
        for (const bh::FlashSector& s : Sectors().sectors)
            if (s.start >= from) return s;
        ADD_FAILURE() << "no sector from " << std::hex << from;
        return Sectors().sectors.back();
    }
    // The watched sectors hold `want`, byte for byte.
    void ExpectFlash(const std::vector<uint8_t>& want, const char* what) {
        const std::vector<uint8_t> got = Peek(FlashFirst(), want.size());
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if (got[i] != want[i] && wrong++ == 0) first = i;
        EXPECT_EQ(wrong, 0u) << what << ": first difference at " << std::hex << FlashFirst() + first << " holds "
                             << int(got[first]) << ", wanted " << int(want[first]);
    }
    // `want` with `image` programmed over it (with `erased` sectors blank first).
    std::vector<uint8_t> After(std::vector<uint8_t> want, const std::map<uint64_t, uint8_t>& image,
                               const std::vector<uint32_t>& erased = {}) const {
        for (uint32_t n : erased) {
            const bh::FlashSector& s = Sectors().sectors[n - 1];
            for (uint64_t p = s.start; p < s.start + s.size && p - FlashFirst() < want.size(); ++p)
                want[p - FlashFirst()] = 0xFF;
        }
        for (const auto& [a, v] : image) {
            EXPECT_LT(a - FlashFirst(), want.size());
            if (a - FlashFirst() < want.size()) want[a - FlashFirst()] = v;
        }
        return want;
    }

    TProgramDialogForm& ProgramForm(QDialog& d) { return dynamic_cast<TProgramDialogForm&>(d); }
    TVerifyDialogForm& VerifyForm(QDialog& d) { return dynamic_cast<TVerifyDialogForm&>(d); }
    // Browse picks `image` in the Program dialog, with erase first as asked where the
    // flash offers it.
    bool BrowseProgram(QDialog& d, const std::string& image, bool eraseFirst) {
        TProgramDialogForm& form = ProgramForm(d);
        chooser_.nextOpen = dir_.file(image);
        form.ProgramBrowseButton->click();
        if (form.EraseBeforeProgramCheckBox->isChecked() != eraseFirst && form.EraseBeforeProgramCheckBox->isEnabled())
            form.EraseBeforeProgramCheckBox->click();
        return form.EraseBeforeProgramCheckBox->isChecked();
    }
};

// Program: the file chosen in sector 1, then rebuilt before Program is pressed.
TEST_P(ChangedImageEndToEnd, AnImageRebuiltBeforeProgramIsScannedAgainBeforeAnythingIsErased) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed(GetParam()));
    ASSERT_GE(Sectors().Count(), 2u);
    const bh::FlashSector one = Sectors().sectors[0], two = SectorFrom(one.start + 0x400);
    const auto first = Bytes(one.start + 0x100, 0x200, 1);
    const auto moved = Bytes(two.start + 0x80, 0x300, 2);
    // Wholly outside the flash: after it where the address space goes on, else before it.
    const uint64_t outsideAt = FlashEnd() - 1 <= (Wide() ? ~0ull : 0xFFFFFFFFull) - 0x2000 ? FlashEnd() + 0x1000
                                                                                          : FlashFirst() - 0x2000;
    ASSERT_TRUE(outsideAt >= FlashEnd() || outsideAt + 0x100 <= FlashFirst());
    const auto outside = Bytes(outsideAt, 0x100, 3);

    for (bool eraseFirst : {true, false}) {
        SCOPED_TRACE(eraseFirst ? "erase first asked" : "no erase first");
        const std::vector<uint8_t> before = PrepareFlash({&first, &moved});
        const std::string image = Write(first, "rebuilt");
        bool erasing = false;
        std::string shownStart, shownEnd, start;
        const std::vector<Outcome> outs = RunOperations(
            window_->ProgramFlashBtn,
            {// Rebuilt to lie outside the flash: refused, nothing erased or written.
             {[&](QDialog& d) {
                  erasing = BrowseProgram(d, image, eraseFirst);
                  ASSERT_EQ(ProgramForm(d).LoadImageStartsAtEdit->text().toStdString(), Address(one.start + 0x100));
                  Write(outside, "rebuilt");
                  ProgramForm(d).ProgramButton->click();
              },
              {},
              [&](QDialog& d) {
                  // The new range is shown, and the start is the new image's own.
                  EXPECT_EQ(ProgramForm(d).LoadImageStartsAtEdit->text().toStdString(), Address(outsideAt));
                  EXPECT_EQ(ProgramForm(d).StartProgrammingAtEdit->text().toStdString(), Address(outsideAt));
                  ExpectFlash(before, "refused image");
              }},
             // Rebuilt to lie in sector 2: the new image's sectors are erased and programmed.
             {[&](QDialog& d) {
                  Write(first, "rebuilt");
                  erasing = BrowseProgram(d, image, eraseFirst);
                  Write(moved, "rebuilt");
                  ProgramForm(d).ProgramButton->click();
              },
              {},
              [&](QDialog& d) {
                  shownStart = ProgramForm(d).LoadImageStartsAtEdit->text().toStdString();
                  shownEnd = ProgramForm(d).LoadImageEndsAtEdit->text().toStdString();
                  start = ProgramForm(d).StartProgrammingAtEdit->text().toStdString();
              }},
             // Rebuilt outside the flash after a completed run: the refusal never stands
             // over the last run's completion, and the flash keeps what that run wrote.
             {[&](QDialog& d) {
                  Write(outside, "rebuilt");
                  ProgramForm(d).ProgramButton->click();
                  Write(moved, "rebuilt");
              }}});
        ASSERT_EQ(outs.size(), 3u);
        ASSERT_FALSE(outs[2].messages.empty());
        EXPECT_NE(outs[2].messages.back().find("is not within flash address range"), std::string::npos)
            << outs[2].messages.back();
        for (const std::string& under : outs[2].under) EXPECT_NE(under, Done());
        EXPECT_NE(outs[2].label, Done());
        EXPECT_TRUE(NotCompleted(outs[0].label) || outs[0].label.empty()) << outs[0].label;
        ASSERT_FALSE(outs[0].messages.empty());
        EXPECT_NE(outs[0].messages.back().find("is not within flash address range"), std::string::npos)
            << outs[0].messages.back();

        EXPECT_EQ(outs[1].label, Done()) << Last(outs[1].messages);
        EXPECT_EQ(shownStart, Address(two.start + 0x80));
        EXPECT_EQ(shownEnd, Address(two.start + 0x80 + 0x2FF));
        EXPECT_EQ(start, Address(two.start + 0x80));
        // Sector 1 (the old scan's) untouched; sector 2 erased where asked, then the image.
        ExpectFlash(After(before, moved, erasing ? SectorsOf(two.start + 0x80, two.start + 0x37F) : std::vector<uint32_t>{}),
                    "programmed image");
        const Outcome v = Verify(image);
        EXPECT_EQ(v.label, "Flash Content Matches File") << Last(v.messages);
    }
}

// Verify: a file rebuilt to reach past the flash is refused, never compared in part and
// called a match; one rebuilt to start elsewhere after the start was moved is refused.
TEST_P(ChangedImageEndToEnd, AnImageRebuiltBeforeVerifyIsScannedAgainBeforeItIsCompared) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed(GetParam()));
    ASSERT_GE(Sectors().Count(), 2u);
    const bh::FlashSector one = Sectors().sectors[0], two = SectorFrom(one.start + 0x400);
    const auto first = Bytes(one.start + 0x100, 0x200, 4);
    PrepareFlash({&first});
    const std::string image = Write(first, "verified");
    ASSERT_EQ(Program(image, false).label, Done());
    // The image and a record past the flash's end (or before its start).
    auto longer = first;
    const bool after = FlashEnd() - 1 < (Wide() ? ~0ull : 0xFFFFFFFFull) - 0x100;
    const uint64_t out = after ? FlashEnd() + 0x10 : FlashFirst() - 0x10;
    for (uint64_t a = out; a < out + 8; ++a) longer[a] = 0x5A;
    const auto elsewhere = Bytes(two.start, 0x40, 5);

    const std::vector<Outcome> outs = RunOperations(
        window_->VerifyBtn,
        {{[&](QDialog& d) {
              chooser_.nextOpen = dir_.file(image);
              VerifyForm(d).VerifyBrowseButton->click();
              Write(longer, "verified");
              VerifyForm(d).VerifyButton->click();
          }},
         {[&](QDialog& d) {
              Write(first, "verified");
              VerifyForm(d).VerifyBrowseButton->click();
              // A start moved by a sector, then the file rebuilt to start elsewhere.
              VerifyForm(d).StartVerifyingEdit->setText(QString::fromStdString(Address(one.start + 0x500)));
              Write(elsewhere, "verified");
              VerifyForm(d).VerifyButton->click();
          },
          {},
          [&](QDialog& d) {
              EXPECT_EQ(VerifyForm(d).LoadImageStartsAtEdit->text().toStdString(), Address(two.start));
              EXPECT_EQ(VerifyForm(d).StartVerifyingEdit->text().toStdString(), Address(two.start));
          }}});
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_NE(outs[0].label, "Flash Content Matches File");
    ASSERT_FALSE(outs[0].messages.empty());
    EXPECT_NE(outs[0].messages.back().find("is not within flash address range"), std::string::npos)
        << outs[0].messages.back();
    EXPECT_NE(outs[1].label, "Flash Content Matches File");
    EXPECT_EQ(outs[1].messages,
              std::vector<std::string>{TImageFrame::MovedImageText(dir_.file(image), Address(two.start))});
}

// While a run goes, its file cannot change: the file edit, Browse and the start are
// off, keys typed into the file edit and Browse reach nothing, and the run completes
// with the whole image it started with in the flash (Program with erase first where
// the flash offers it, then Verify); afterwards they are on again.
TEST_P(ChangedImageEndToEnd, TheFileOfARunInProgressCannotChange) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed(GetParam()));
    ASSERT_GE(Sectors().Count(), 2u);
    const bh::FlashSector one = Sectors().sectors[0];
    const auto big = Bytes(one.start + 0x100, 0x1C00, 6);
    const auto small = Bytes(one.start + 0x40, 0x20, 7);
    PrepareFlash({&big, &small});
    const std::string image = Write(big, "big");
    const std::string other = Write(small, "small");
    const std::string path = dir_.file(image);
    QDialog* open = nullptr;
    int tried = 0;
    // During the run: everything that would change the file is off and changes nothing.
    const auto tryToChange = [&](QLineEdit* file, QPushButton* browse, QLineEdit* start, TImageFrame& frame,
                                 const std::function<void()>& browseInController) -> bool {
        // The form follows the controller from the event loop (where the window's own
        // sequence timer may also end the run).
        QApplication::processEvents();
        if (!frame.InProgress()) return false;
        ++tried;
        EXPECT_FALSE(file->isEnabled());
        EXPECT_FALSE(browse->isEnabled());
        EXPECT_FALSE(start->isEnabled());
        chooser_.nextOpen = dir_.file(other);
        browse->click();
        QTest::keyClicks(file, "x");
        QTest::keyClick(file, Qt::Key_Tab);
        browseInController();  // a handler reached another way changes nothing either
        EXPECT_EQ(file->text().toStdString(), path);
        return true;
    };
    const Outcome p = RunOperation(
        window_->ProgramFlashBtn,
        [&](QDialog& d) {
            open = &d;
            BrowseProgram(d, image, true);
            ProgramForm(d).ProgramButton->click();
        },
        [&](int tick) {
            if (tick % 5 != 1) return;
            TProgramDialogForm& form = ProgramForm(*open);
            if (tryToChange(form.ProgramFromFileEdit, form.ProgramBrowseButton, form.StartProgrammingAtEdit,
                            form.Controller(), [&] { form.Controller().ProgramBrowseButtonClick(); }))
                EXPECT_FALSE(form.EraseBeforeProgramCheckBox->isEnabled());
            EXPECT_EQ(form.Controller().fields.ProgramFromFileEdit, path);
        });
    EXPECT_EQ(p.label, Done()) << Last(p.messages);
    EXPECT_GT(tried, 0);
    ExpectImageInFlash(image);
    // Nothing of the small image, where the flash held blank bytes for it.
    for (const auto& [a, v] : small) EXPECT_EQ(Peek(a, 1)[0], 0xFF) << std::hex << a;
    ASSERT_NE(open, nullptr);

    tried = 0;
    bool onAgain = false;
    const Outcome v = RunOperation(
        window_->VerifyBtn,
        [&](QDialog& d) {
            open = &d;
            chooser_.nextOpen = path;
            VerifyForm(d).VerifyBrowseButton->click();
            VerifyForm(d).VerifyButton->click();
        },
        [&](int tick) {
            TVerifyDialogForm& form = VerifyForm(*open);
            tryToChange(form.VerifyFromFileEdit, form.VerifyBrowseButton, form.StartVerifyingEdit, form.Controller(),
                        [&] { form.Controller().VerifyBrowseButtonClick(); });
            EXPECT_EQ(form.Controller().fields.VerifyFromFileEdit, path);
            (void)tick;
        });
    EXPECT_EQ(v.label, "Flash Content Matches File") << Last(v.messages);
    EXPECT_GT(tried, 0);
    // Once the run has ended the file can be chosen again.
    const std::vector<Outcome> again = RunOperations(
        window_->VerifyBtn, {{[&](QDialog& d) {
                                  QApplication::processEvents();
                                  onAgain = VerifyForm(d).VerifyBrowseButton->isEnabled() &&
                                            VerifyForm(d).VerifyFromFileEdit->isEnabled();
                                  VerifyForm(d).VerifyButton->click();
                              },
                              {},
                              [&](QDialog& d) {
                                  QApplication::processEvents();
                                  onAgain = onAgain && VerifyForm(d).VerifyBrowseButton->isEnabled() &&
                                            VerifyForm(d).VerifyFromFileEdit->isEnabled();
                              }}});
    EXPECT_TRUE(onAgain);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].label, "Flash Content Matches File") << Last(again[0].messages);
}

// A start moved by the user goes with its image only: Program A moved by a sector's
// distance; Verify then takes another image B (at the same start as A) with Browse;
// Program opened again shows B at its own start and writes it there, and Verify of B
// matches. Program and Verify opened on A again carry the moved start; once A's file is
// rebuilt to start elsewhere, they propose its new start.
TEST_P(ChangedImageEndToEnd, AMovedStartIsCarriedOnlyToTheImageItWasTypedFor) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed(GetParam()));
    ASSERT_GE(Sectors().Count(), 2u);
    const bh::FlashSector one = Sectors().sectors[0], two = SectorFrom(one.start + 0x1000);
    const uint64_t at = one.start + 0x100, movedTo = two.start + 0x100;
    const auto a = Bytes(at, 0x100, 8), b = Bytes(at, 0x80, 9);
    auto aMoved = Bytes(movedTo, 0x100, 8);
    for (auto& [address, v] : aMoved) v = a.at(address - movedTo + at);
    const auto rebuilt = Bytes(one.start + 0x400, 0x40, 10);
    std::vector<uint8_t> want = PrepareFlash({&a, &aMoved, &rebuilt});
    const std::string fileA = Write(a, "a"), fileB = Write(b, "b");
    const std::string own = Address(at), moved = Address(movedTo);

    // Program of A at the moved start.
    std::string openedWith;
    const auto programAt = [&](const std::string& file, const std::string& start) {
        return RunOperations(window_->ProgramFlashBtn, {{[&](QDialog& d) {
                                                            TProgramDialogForm& form = ProgramForm(d);
                                                            openedWith = form.StartProgrammingAtEdit->text().toStdString();
                                                            if (!file.empty()) BrowseProgram(d, file, false);
                                                            if (!start.empty())
                                                                form.StartProgrammingAtEdit->setText(
                                                                    QString::fromStdString(start));
                                                            form.ProgramButton->click();
                                                        }}});
    };
    const auto verify = [&](const std::string& file) {
        return RunOperations(window_->VerifyBtn, {{[&](QDialog& d) {
                                                     TVerifyDialogForm& form = VerifyForm(d);
                                                     openedWith = form.StartVerifyingEdit->text().toStdString();
                                                     if (!file.empty()) {
                                                         chooser_.nextOpen = dir_.file(file);
                                                         form.VerifyBrowseButton->click();
                                                     }
                                                     form.VerifyButton->click();
                                                 }}});
    };
    std::vector<Outcome> o = programAt(fileA, moved);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].label, Done()) << Last(o[0].messages);
    want = After(want, aMoved);
    ExpectFlash(want, "A moved");

    // Verify takes B; Program opened again shows B at its own start and writes it there.
    o = verify(fileB);
    EXPECT_NE(o[0].label, "Flash Content Matches File");  // B is not in the flash yet
    o = programAt("", "");
    EXPECT_EQ(openedWith, own);
    EXPECT_EQ(o[0].label, Done()) << Last(o[0].messages);
    want = After(want, b);
    ExpectFlash(want, "B at its own start");
    o = verify("");
    EXPECT_EQ(openedWith, own);
    EXPECT_EQ(o[0].label, "Flash Content Matches File") << Last(o[0].messages);

    // Back to A, moved: the start is carried while the image is A.
    o = programAt(fileA, moved);
    EXPECT_EQ(o[0].label, Done()) << Last(o[0].messages);
    o = verify("");
    EXPECT_EQ(openedWith, moved);
    EXPECT_EQ(o[0].label, "Flash Content Matches File") << Last(o[0].messages);
    // A rebuilt to start elsewhere: its own start is proposed, in both dialogs.
    Write(rebuilt, "a");
    o = verify("");
    EXPECT_EQ(openedWith, Address(one.start + 0x400));
    o = programAt("", "");
    EXPECT_EQ(openedWith, Address(one.start + 0x400));
    EXPECT_EQ(o[0].label, Done()) << Last(o[0].messages);
    want = After(want, rebuilt);
    ExpectFlash(want, "A rebuilt at its own start");
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, ChangedImageEndToEnd, ::testing::ValuesIn(e2e::BoardFiles()),
                         e2e::BoardParamName);

}  // namespace
