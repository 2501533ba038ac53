// The Verify dialog's controller, one tick at a time over a recording flash engine,
// a scripted link and an in-memory image.
#include <gtest/gtest.h>

#include <memory>

#include "erase_doubles.h"
#include "files/IOUtil.h"
#include "operation_fixture.h"
#include "operations/VerfyDlg.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "test_support.h"

namespace {

using bhtest::ops::FakeImage;
using bhtest::ops::FakeLink;
using bhtest::ops::RecordingProbe;
using bhtest::ops::SimTarget;

FakeImage::Image Concat(std::vector<FakeImage::Image> parts) {
    FakeImage::Image out;
    for (auto& p : parts)
        for (auto& b : p) out.push_back(b);
    return out;
}

struct VerifyFixture : bhtest::ops::OperationFixture {
    RecordingProbe probe;
    FakeImage image;
    SimTarget target{link, probe};
    bh::ScriptedFileChooser chooser;
    uint8_t busy = 0;
    std::unique_ptr<TVerifyDialog> dlg;
    std::string file;

    void SetUp() override {
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        file = dir.file("image.s19");
        bhtest::WriteFile(file, "S9030000FC\n");
    }

    void Make(int bits = 16, int chips = 1, uint64_t base = 0x400000, uint64_t end = 0x480000,
              const std::string& command = "AMD:LV8/16", uint8_t swap = 0, int digits = 8) {
        dlg = std::make_unique<TVerifyDialog>(link, probe, image);
        dlg->SetBusyFlag(&busy);
        dlg->SetFileChooser(&chooser);
        dlg->SetFlashType("CHIP");
        dlg->SetAddressDisplayWidth(digits);
        dlg->SetFlashStartAddress(base);
        dlg->SetFlashRange(bh::FlashRange{base, end - 1, end <= base});
        dlg->SetFlashWidth(bits);
        dlg->SetSwapBytes(swap);
        dlg->SetFlashChipsPerSector(chips);
        dlg->SetFlashCommandType(command);
        dlg->SetFileType(".s19");
    }
    // As the launcher opens it: a start carried over, given for an image starting at
    // `imageStart`.
    void Show(const std::string& startAt = "", const std::string& imageStart = "") {
        dlg->fields.VerifyFromFileEdit = file;
        dlg->fields.LoadImageStartsAtEdit = imageStart;
        dlg->fields.StartVerifyingEdit = startAt;
        dlg->FormShow();
    }
    // A run of Verify over ten bytes at $400200 that matches: where a later step starts.
    void VerifyAndMatch() {
        image.images = {FakeImage::Bytes(0x400200, 10)};
        Make();
        Show();
        dlg->VerifyButtonClick();
        Run();
        ASSERT_EQ(dlg->View().Label, "Flash Content Matches File");
        ASSERT_EQ(dlg->View().Gauge, 100);
    }
    int Run(int maxTicks = 100000) { return RunTicks(*dlg, 2, maxTicks); }
};

TEST_F(VerifyFixture, AnImageIsComparedBlockByBlockToItsEnd) {
    image.images = {FakeImage::Bytes(0x400100, 2500)};
    Make();
    Show();
    EXPECT_TRUE(dlg->View().StartEnabled);
    EXPECT_EQ(dlg->fields.LoadImageStartsAtEdit, "$00400100");
    EXPECT_EQ(dlg->fields.LoadImageEndsAtEdit, "$00400AC3");
    EXPECT_EQ(dlg->fields.StartVerifyingEdit, "$00400100");
    EXPECT_EQ(dlg->BlockCount(), 2u);
    dlg->VerifyButtonClick();
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(dlg->State(), 1);
    EXPECT_EQ(dlg->View().Label, "Verifying Flash");
    EXPECT_FALSE(dlg->View().StartEnabled);
    std::vector<std::string> labels;
    while (dlg->InProgress()) {
        dlg->ProcessSequence(0, link.status);
        if (labels.empty() || labels.back() != dlg->View().Label) labels.push_back(dlg->View().Label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Verifying Flash", "Verify Complete", "Flash Content Matches File"}));
    EXPECT_EQ(dlg->View().Gauge, 100);
    EXPECT_TRUE(dlg->View().StartEnabled);
    const auto blocks = probe.Of("Verify");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]->block.Address, 0x400100u);
    EXPECT_EQ(blocks[0]->block.Length, 1024);
    EXPECT_EQ(blocks[0]->block.Width, 16u);
    EXPECT_EQ(blocks[2]->block.Address, 0x400900u);
    EXPECT_EQ(blocks[2]->block.Length, 2500 - 2048);
    EXPECT_EQ(image.open, false);
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(VerifyFixture, AOneBlockImageTakesItsResultAfterTheTargetStops) {
    image.images = {FakeImage::Bytes(0x400000, 16)};
    Make(8, 2);
    Show();
    EXPECT_EQ(dlg->BlockCount(), 0u);
    dlg->VerifyButtonClick();
    dlg->ProcessSequence(0, link.status);  // still running: one more poll
    EXPECT_EQ(dlg->State(), 1);
    dlg->ProcessSequence(0, link.status);
    EXPECT_EQ(dlg->View().Label, "Verify Complete");
    EXPECT_EQ(dlg->State(), 2);
    dlg->ProcessSequence(0, link.status);
    EXPECT_EQ(dlg->View().Label, "Flash Content Matches File");
    EXPECT_EQ(probe.Of("Verify")[0]->block.Width, 16u);  // chip bits x chips
}

// Verify takes what Program takes: an image with any byte outside the flash is refused
// before anything is compared, with the moved range and the flash's, whether the byte
// is a record of its own or ends a record.
TEST_F(VerifyFixture, AnImageByteOutsideTheFlashIsRefusedBeforeAnythingIsCompared) {
    struct Case {
        const char* name;
        FakeImage::Image image;
        const char* startAt;
        const char* message;
    };
    const Case cases[] = {
        {"a record of its own one past the flash",
         Concat({FakeImage::Bytes(0x400000, 3000), FakeImage::Bytes(0x480000, 1)}), "",
         "$00400000 - $00480000 is not within flash address range $00400000 - $0047FFFF"},
        {"a record ending one past the flash", FakeImage::Bytes(0x47FFF0, 17), "",
         "$0047FFF0 - $00480000 is not within flash address range $00400000 - $0047FFFF"},
        {"a record reaching below the flash", Concat({FakeImage::Bytes(0x3FFC00, 1024), FakeImage::Bytes(0x400000, 16)}),
         "$3FFC00", "$003FFC00 - $0040000F is not within flash address range $00400000 - $0047FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image.images = {c.image};
        image.opens = 0;
        probe.calls.clear();
        Make();
        Show(c.startAt, c.startAt);
        sink.Clear();
        dlg->VerifyButtonClick();
        Run();
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{c.message});
        EXPECT_TRUE(probe.Of("Verify").empty());
        EXPECT_EQ(dlg->State(), 0);
        EXPECT_NE(dlg->View().Label, "Flash Content Matches File");
        EXPECT_FALSE(dlg->View().StartEnabled);
    }
}

// A block that cannot be compared is never passed over: a file that grew past the flash
// during the run ends it with the message, after the blocks before it, and the run did
// not complete.
TEST_F(VerifyFixture, ABlockOutsideTheFlashEndsTheRunWithTheReason) {
    // Chosen and read again when Verify is pressed as it was; grown while it runs.
    image.images = {FakeImage::Bytes(0x400000, 2048), FakeImage::Bytes(0x400000, 2048),
                    Concat({FakeImage::Bytes(0x400000, 2048), FakeImage::Bytes(0x480000, 1)})};
    Make();
    Show();
    dlg->VerifyButtonClick();
    Run();
    EXPECT_EQ(sink.Texts(),
              std::vector<std::string>{"$00480000 - $00480000 is not within flash address range $00400000 - $0047FFFF"});
    EXPECT_EQ(probe.Of("Verify").size(), 2u);
    EXPECT_EQ(dlg->View().Label, "Sequence Aborted");
    EXPECT_EQ(dlg->View().Gauge, 0);
    EXPECT_FALSE(dlg->InProgress());
}

// A flash that ends at the top of the address space: every block is compared, the one
// starting at $FFFFFFFF too, in any order.
TEST_F(VerifyFixture, AFlashEndingAtTheTopComparesTheBlockAtItsLastByte) {
    struct Case {
        const char* name;
        FakeImage::Image image;
        size_t blocks;
    };
    const Case cases[] = {
        {"the top byte alone", FakeImage::Bytes(0xFFFFFFFF, 1), 1},
        {"records out of order", Concat({FakeImage::Bytes(0xFFFFFFFF, 1), FakeImage::Bytes(0xFFFFF000, 16)}), 2},
        {"1 KB blocks from $FFFFFBFF", FakeImage::Bytes(0xFFFFFBFF, 0x401), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image.images = {c.image};
        image.opens = 0;
        probe.calls.clear();
        Make(8, 1, 0xFFFFF000, 0x100000000ull);
        Show();
        ASSERT_TRUE(dlg->View().StartEnabled) << sink.Last();
        dlg->VerifyButtonClick();
        Run();
        EXPECT_EQ(dlg->View().Label, "Flash Content Matches File") << sink.Last();
        const auto blocks = probe.Of("Verify");
        ASSERT_EQ(blocks.size(), c.blocks);
        uint64_t last = 0;
        for (const auto* b : blocks) last = std::max<uint64_t>(last, b->block.Address + b->block.Length - 1);
        EXPECT_EQ(last, 0xFFFFFFFFull);
    }
}

TEST_F(VerifyFixture, CompletionComesFromTheEndOfTheImageNotTheScansBlockCount) {
    // The scans (when chosen and when Verify is pressed) see two blocks; the run sees the
    // same file grown to four.
    image.images = {FakeImage::Bytes(0x400000, 2048), FakeImage::Bytes(0x400000, 2048), FakeImage::Bytes(0x400000, 4096)};
    Make();
    Show();
    EXPECT_EQ(dlg->BlockCount(), 1u);
    dlg->VerifyButtonClick();
    Run();
    EXPECT_EQ(probe.Of("Verify").size(), 4u);
    EXPECT_EQ(dlg->View().Label, "Flash Content Matches File");

    // A file that gives fewer blocks than scanned is a read error, not a match.
    probe.calls.clear();
    image.images = {FakeImage::Bytes(0x400000, 4096), FakeImage::Bytes(0x400000, 4096), FakeImage::Bytes(0x400000, 2048)};
    image.opens = 0;
    Make();
    Show();
    dlg->VerifyButtonClick();
    Run();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Error During Verify File Read"});
    EXPECT_NE(dlg->View().Label, "Flash Content Matches File");
    EXPECT_TRUE(dlg->View().StartEnabled);
}

TEST_F(VerifyFixture, EveryBlockIsFollowedByErasedBytesInTheBuffer) {
    // A long block leaves data in the buffer; the short blocks after it must not see it.
    image.images = {FakeImage::Bytes(0x400000, 1030)};
    struct PeekingProbe : RecordingProbe {
        std::vector<std::vector<uint8_t>> tails;
        bool StartVerify(uint32_t bits, uint16_t length, uint64_t address, const uint8_t* data) override {
            tails.emplace_back(data + length, data + 1024);
            return RecordingProbe::StartVerify(bits, length, address, data);
        }
    } peeking;
    SimTarget t{link, peeking};
    dlg = std::make_unique<TVerifyDialog>(link, peeking, image);
    dlg->SetFlashStartAddress(0x400000);
    dlg->SetFlashRange(bh::FlashRange{0x400000, 0x47FFFF, false});
    dlg->SetFlashWidth(8);
    dlg->SetFlashChipsPerSector(1);
    Show();
    dlg->VerifyButtonClick();
    Run();
    ASSERT_EQ(peeking.tails.size(), 2u);
    EXPECT_TRUE(peeking.tails[0].empty());
    EXPECT_EQ(peeking.tails[1], std::vector<uint8_t>(1024 - 6, 0xFF));
}

TEST_F(VerifyFixture, AMismatchNamesTheAddressAndBothBytes) {
    image.images = {FakeImage::Bytes(0x400000, 3000)};
    Make();
    Show();
    probe.verifyResults = {true, true, false};
    probe.failAddress = 0x400812;
    dlg->VerifyButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Verify Mismatch at: $00400812 Expected : 12 Actual : 34");
    EXPECT_EQ(dlg->View().Gauge, 0);
    EXPECT_TRUE(dlg->View().StartEnabled);
    EXPECT_FALSE(image.open);
}

// An engine that compares chip words gives both values in the chip word's width: the
// line names the word's address and both words whole, never bytes of them and never
// a bare "Verify Failed".
TEST_F(VerifyFixture, AMismatchOfChipWordsShowsThemInTheirWidth) {
    struct Case {
        uint32_t bytes;
        uint64_t fail;
        uint32_t expected, actual;
        std::string label;
    };
    const Case cases[] = {
        {1, 0x400813, 0x12, 0x34, "Verify Mismatch at: $00400813 Expected : 12 Actual : 34"},
        {2, 0x400813, 0xABCD, 0x00CD, "Verify Mismatch at: $00400812 Expected : ABCD Actual : 00CD"},
        {2, 0x400812, 0x00AB, 0x0000, "Verify Mismatch at: $00400812 Expected : 00AB Actual : 0000"},
        {4, 0x400813, 0x12345678, 0xFFFFFFFF, "Verify Mismatch at: $00400810 Expected : 12345678 Actual : FFFFFFFF"},
        // A result that never arrived (the values untouched, or equal) names nothing.
        {2, 0x400812, 0xFFFFFFFF, 0xFFFFFFFF, "Verify Failed"},
        {1, 0x400812, 0x1234, 0x12, "Verify Failed"},
        {4, 0x400812, 0x5A5A5A5A, 0x5A5A5A5A, "Verify Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        image.images = {FakeImage::Bytes(0x400000, 3000)};
        Make();
        Show();
        probe.verifyResults = {true, false};
        probe.failAddress = c.fail;
        probe.verifyValueBytes = c.bytes;
        probe.verifyExpected = c.expected;
        probe.verifyActual = c.actual;
        dlg->VerifyButtonClick();
        Run();
        EXPECT_EQ(dlg->View().Label, c.label);
        EXPECT_EQ(dlg->View().Gauge, 0);
        EXPECT_TRUE(dlg->View().StartEnabled);
    }
}

TEST_F(VerifyFixture, ABadStartEntryStopsTheVerify) {
    image.images = {FakeImage::Bytes(0x400000, 100)};
    Make();
    Show();
    for (const char* entry : {"40zz00", "", "$4G"}) {
        SCOPED_TRACE(entry);
        sink.Clear();
        dlg->fields.StartVerifyingEdit = entry;
        dlg->VerifyButtonClick();
        EXPECT_EQ(sink.Count(), 1u);
        EXPECT_TRUE(probe.Of("Verify").empty());
        EXPECT_EQ(dlg->State(), 0);
    }
}

TEST_F(VerifyFixture, TheStartEditMovesTheImage) {
    image.images = {FakeImage::Bytes(0x1000, 100)};
    Make();
    Show();
    // An image below the flash proposes the flash start.
    EXPECT_EQ(dlg->fields.StartVerifyingEdit, "$00400000");
    dlg->VerifyButtonClick();
    Run();
    EXPECT_EQ(dlg->Offset(), 0x400000 - 0x1000);
    EXPECT_EQ(probe.Of("Verify")[0]->block.Address, 0x400000u);
    EXPECT_EQ(dlg->View().Label, "Flash Content Matches File");
}

// The start may move the image only by a multiple of the bus words Program writes it in
// (8 bytes on the MPC5554); another start is refused, naming the width, and nothing is
// compared. The CMF flash takes any move.
TEST_F(VerifyFixture, AStartThatMovesTheImageOffItsBusWordsIsRefused) {
    struct Case {
        int bits, chips;
        const char* command;
        const char* vendor;
        int64_t move;
        uint32_t refusedWidth;  // 0: accepted
    } cases[] = {
        {16, 1, "AMD:LV8/16", "AMD", 1, 2},  {16, 1, "AMD:LV8/16", "AMD", 2, 0},  {16, 2, "AMD:LV8/16", "AMD", 2, 4},
        {16, 2, "AMD:LV8/16", "AMD", -3, 4}, {16, 2, "AMD:LV8/16", "AMD", -4, 0}, {8, 1, "AMD:LV8/16", "AMD", 3, 0},
        {32, 1, "FREESCALE:MPC5554", "Freescale", 4, 8}, {32, 1, "FREESCALE:MPC5554", "Freescale", 8, 0},
        {32, 1, "CMF", "MotCMF", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.bits) + "x" + std::to_string(c.chips) + " moved by " +
                     std::to_string(c.move));
        image.images = {FakeImage::Bytes(0x400100, 64)};
        probe.calls.clear();
        Make(c.bits, c.chips, 0x400000, 0x480000, c.command);
        dlg->SetFlashVendor(c.vendor);
        Show(TIOUtils::NumberToString(0x400100 + c.move, 8), "$400100");
        sink.Clear();
        dlg->VerifyButtonClick();
        if (c.refusedWidth != 0) {
            EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Start Verifying at Flash Address Must Move the Image by a "
                                                             "Multiple of the Flash Width (" +
                                                             std::to_string(c.refusedWidth) + ")"});
            EXPECT_TRUE(probe.Of("Verify").empty());
            EXPECT_EQ(dlg->State(), 0);
            EXPECT_FALSE(dlg->View().StartEnabled);
            continue;
        }
        Run();
        EXPECT_EQ(sink.Count(), 0u) << sink.Last();
        ASSERT_FALSE(probe.Of("Verify").empty());
        EXPECT_EQ(probe.Of("Verify")[0]->block.Address, static_cast<uint64_t>(0x400100 + c.move));
        EXPECT_EQ(dlg->Offset(), c.move);
    }
}

TEST_F(VerifyFixture, ByteSwapComparesWhatTheProgramDialogWrote) {
    image.images = {{FakeImage::Block{0x400000, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}}};
    Make(16, 2, 0x400000, 0x480000, "AMD:LV8/16", 1);
    Show();
    dlg->VerifyButtonClick();
    Run();
    const auto blocks = probe.Of("Verify");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->data, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xFF, 0xFF, 0x66, 0x55}));

    // A bus narrower than the swapped groups is refused, as it is for programming.
    probe.calls.clear();
    Make(16, 1, 0x400000, 0x480000, "AMD:LV8/16", 1);
    Show();
    dlg->VerifyButtonClick();
    EXPECT_EQ(sink.Last(), "Byte Swap Needs a Flash Bus Width of at Least 4 Bytes");
    EXPECT_TRUE(probe.Of("Verify").empty());

    // Page-write chips are programmed unswapped.
    Make(8, 4, 0x400000, 0x480000, "ATMEL:C8", 1);
    Show();
    dlg->VerifyButtonClick();
    Run();
    EXPECT_EQ(probe.Of("Verify")[0]->data, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
}

TEST_F(VerifyFixture, Mpc5554AndSixtyFourBitImages) {
    image.images = {FakeImage::Bytes(0x1234500000000ull, 64)};
    Make(32, 2, 0x1234500000000ull, 0x1234500100000ull, "FREESCALE:MPC5554", 0, 16);
    Show();
    EXPECT_EQ(image.lastGranularity, 8u);
    EXPECT_EQ(dlg->fields.LoadImageStartsAtEdit, "$0001234500000000");
    dlg->VerifyButtonClick();
    EXPECT_EQ(image.lastGranularity, 8u);
    Run();
    EXPECT_EQ(probe.Of("Verify")[0]->block.Address, 0x1234500000000ull);
    EXPECT_EQ(dlg->View().Label, "Flash Content Matches File");
}

// Bytes of a compared block outside the image (the pad in front of a doubleword, a
// gap, the rounding of a swapped block) are compared with what the flash holds there,
// read once per stretch; blocks of image data only read nothing.
TEST_F(VerifyFixture, BytesOutsideTheImageAreComparedWithTheFlashContents) {
    using Block = FakeImage::Block;
    struct Case {
        const char* name;
        const char* command;
        int bits, chips;
        uint8_t swap;
        Block block;
        std::vector<uint8_t> compared;
        size_t reads;
    };
    std::map<uint64_t, uint8_t> flash{{0x400000, 0x10}, {0x400001, 0x11}, {0x400002, 0x12}, {0x400004, 0x14},
                                      {0x400005, 0x15}};
    link.memory = &flash;
    const Case cases[] = {
        {"doubleword pad", "FREESCALE:MPC5554", 32, 1, 0, Block{0x400000, {0xFF, 0xFF, 0xFF, 3, 4, 5, 6, 7}, {{0, 3}}},
         {0x10, 0x11, 0x12, 3, 4, 5, 6, 7}, 1},
        // The driver compares whole doublewords.
        {"doubleword rest", "FREESCALE:MPC5554", 32, 1, 0, Block{0x400000, {1, 2, 3}},
         {1, 2, 3, 0xFF, 0x14, 0x15, 0xFF, 0xFF}, 1},
        {"a gap", "AMD:LV8/16", 16, 1, 0, Block{0x400000, {0, 0xFF, 2}, {{1, 2}}}, {0, 0x11, 2}, 1},
        {"swapped rounding", "AMD:LV8/16", 16, 2, 1, Block{0x400000, {1, 2, 3, 4, 5, 6}},
         {4, 3, 2, 1, 0x14, 0x15, 6, 5}, 1},
        {"data only", "AMD:LV8/16", 16, 1, 0, Block{0x400000, {1, 0xFF, 3}}, {1, 0xFF, 3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image.images = {{c.block}};
        probe.calls.clear();
        Make(c.bits, c.chips, 0x400000, 0x480000, c.command, c.swap);
        Show();
        link.reads.clear();
        dlg->VerifyButtonClick();
        Run();
        EXPECT_EQ(dlg->View().Label, "Flash Content Matches File");
        const auto blocks = probe.Of("Verify");
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0]->block.Address, 0x400000u);
        EXPECT_EQ(blocks[0]->data, c.compared);
        EXPECT_EQ(link.reads.size(), c.reads);
    }
}

TEST_F(VerifyFixture, AMissingRememberedFileEmptiesTheEdits) {
    Make();
    dlg->fields.VerifyFromFileEdit = dir.file("gone.s19");
    dlg->fields.StartVerifyingEdit = "$1234";
    dlg->FormShow();
    EXPECT_EQ(dlg->fields.VerifyFromFileEdit, "");
    EXPECT_EQ(dlg->fields.LoadImageStartsAtEdit, "$00000000");
    EXPECT_EQ(dlg->fields.StartVerifyingEdit, "$00000000");
    EXPECT_FALSE(dlg->View().StartEnabled);
}

TEST_F(VerifyFixture, ChoosingAFileScansIt) {
    image.images = {FakeImage::Bytes(0x400200, 10)};
    Make();
    Show();
    chooser.nextOpen = file;
    dlg->fields.StartVerifyingEdit = "$400000";
    dlg->VerifyBrowseButtonClick();
    EXPECT_EQ(chooser.lastCaption, "Compare Flash To");
    EXPECT_EQ(dlg->fields.StartVerifyingEdit, "$00400200");
    EXPECT_TRUE(dlg->View().StartEnabled);

    image.failOpen = true;
    sink.Clear();
    dlg->VerifyFromFileEditExit();
    // The reader's one message, with the cause; the dialog adds none.
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{FakeImage::OpenFailureText(file)});
    EXPECT_FALSE(dlg->View().StartEnabled);
}

// After a scan that fails, nothing of the previous file or run stays on screen, and
// Verify stays off whatever is typed; the chooser is asked with the preselected filter.
TEST_F(VerifyFixture, AFailedScanClearsThePreviousRunAndKeepsVerifyOff) {
    ASSERT_NO_FATAL_FAILURE(VerifyAndMatch());
    image.failOpen = true;
    chooser.nextOpen = file;
    dlg->VerifyBrowseButtonClick();
    EXPECT_EQ(chooser.lastRequest.filterIndex, 1);  // ".s19"
    EXPECT_EQ(chooser.lastRequest.fileName, "*.s19");
    EXPECT_EQ(chooser.lastRequest.filter, TVerifyDialog::kChooserFilter);
    EXPECT_EQ(dlg->View().Label, "");
    EXPECT_EQ(dlg->View().Gauge, 0);
    EXPECT_EQ(dlg->fields.LoadImageStartsAtEdit, "");
    EXPECT_EQ(dlg->fields.LoadImageEndsAtEdit, "");
    EXPECT_FALSE(dlg->View().StartEnabled);
    probe.calls.clear();
    dlg->fields.StartVerifyingEdit = "$400000";
    dlg->VerifyButtonClick();
    Run();
    EXPECT_TRUE(probe.calls.empty());
}

// A start address refused after a matching run leaves no result on screen, and Verify
// stays off until a start it accepts is typed; nothing is compared meanwhile.
TEST_F(VerifyFixture, ARefusedStartClearsThePreviousRunAndKeepsVerifyOff) {
    struct Case {
        const char* start;
        std::string message;
    } cases[] = {
        {"$12G4", "$12G4 is not a valid number. Entry Ignored"},
        {"40zz00", "40zz00 is not a valid number. Entry Ignored"},
        {"$500000", "$00500000 - $00500009 is not within flash address range $00400000 - $0047FFFF"},
        {"$3FFFFF", "$003FFFFF - $00400008 is not within flash address range $00400000 - $0047FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ASSERT_NO_FATAL_FAILURE(VerifyAndMatch());
        probe.calls.clear();
        sink.Clear();

        dlg->fields.StartVerifyingEdit = c.start;
        dlg->VerifyButtonClick();
        Run();
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(dlg->View().Label, "");
        EXPECT_EQ(dlg->View().Gauge, 0);
        EXPECT_FALSE(dlg->View().StartEnabled);
        EXPECT_EQ(busy, 0);
        EXPECT_TRUE(probe.calls.empty());

        sink.Clear();
        dlg->fields.StartVerifyingEdit = "$400";
        dlg->StartVerifyingEditChange();
        EXPECT_FALSE(dlg->View().StartEnabled);
        EXPECT_TRUE(sink.Texts().empty());

        dlg->fields.StartVerifyingEdit = "$400200";
        dlg->StartVerifyingEditChange();
        EXPECT_TRUE(dlg->View().StartEnabled);
        dlg->VerifyButtonClick();
        Run();
        EXPECT_EQ(dlg->View().Label, "Flash Content Matches File");
    }
}

TEST_F(VerifyFixture, FailuresDuringTheRun) {
    image.images = {FakeImage::Bytes(0x400000, 3000)};
    Make();
    Show();
    // An error byte.
    dlg->VerifyButtonClick();
    dlg->ProcessSequence(2, 4);
    EXPECT_EQ(dlg->View().Label, "Sequence Aborted");
    EXPECT_EQ(link.errorsShown, std::vector<uint8_t>{2});
    EXPECT_FALSE(image.open);
    // A failed poll.
    dlg->VerifyButtonClick();
    link.pollResults = {false};
    dlg->ProcessSequence(0, 0);
    EXPECT_EQ(sink.Last(), "Target Communications Error");
    EXPECT_EQ(dlg->State(), 0);
    // The engine refusing the first block.
    sink.Clear();
    probe.verifyStartOk = false;
    dlg->VerifyButtonClick();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Target Communications Error"});
    EXPECT_EQ(dlg->State(), 0);
    EXPECT_FALSE(image.open);
    // The image no longer opens.
    sink.Clear();
    probe.verifyStartOk = true;
    image.failOpen = true;
    dlg->VerifyButtonClick();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{FakeImage::OpenFailureText(dlg->fields.VerifyFromFileEdit)});
}

TEST_F(VerifyFixture, CloseAndFormClose) {
    image.images = {FakeImage::Bytes(0x400000, 3000)};
    Make();
    Show();
    dlg->VerifyButtonClick();
    dlg->FormClose();
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(dlg->State(), 0);
    EXPECT_TRUE(dlg->View().StartEnabled);
    EXPECT_FALSE(image.open);
    dlg->VerifyButtonClick();
    dlg->VerifyCancelButtonClick();
    EXPECT_EQ(dlg->State(), 0);
    EXPECT_EQ(probe.aborts, 1);
}

}  // namespace

TEST_F(VerifyFixture, AReadErrorPartWayIsNeverAMatch) {
    image.images = {FakeImage::Bytes(0x400000, 3000)};
    Make();
    // A scan cut short by a read error leaves Verify off.
    image.failReadAfterBlocks = 1;
    Show();
    EXPECT_FALSE(dlg->View().StartEnabled);
    // A read error in the run, after a complete scan.
    image.failReadAfterBlocks = -1;
    image.opens = 0;
    Make();
    Show();
    ASSERT_TRUE(dlg->View().StartEnabled);
    image.failReadAfterBlocks = 1;
    image.failFromOpen = image.opens + 1;  // the run's read, after the scan when Verify is pressed
    dlg->VerifyButtonClick();
    Run();
    EXPECT_EQ(probe.Of("Verify").size(), 1u);
    EXPECT_NE(dlg->View().Label, "Flash Content Matches File");
    EXPECT_NE(dlg->View().Label, "Verify Complete");
    EXPECT_EQ(sink.Last(), "Error During Verify File Read");
    EXPECT_TRUE(dlg->View().StartEnabled);
}

TEST_F(VerifyFixture, TheGaugeCountsTheBlocksAfterTheFirst) {
    // Each result before the last moves the bar by 100 / (blocks after the first); the
    // last result leaves it, and the finish shows 100.
    struct Case {
        uint32_t bytes;
        std::vector<int> gauges;
    };
    for (const Case& c : {Case{3000, {0, 50, 100}}, Case{4100, {0, 25, 50, 75, 100}}, Case{16, {0, 100}}}) {
        SCOPED_TRACE(c.bytes);
        image.images = {FakeImage::Bytes(0x400000, c.bytes)};
        image.opens = 0;
        Make();
        Show();
        dlg->VerifyButtonClick();
        std::vector<int> seen{dlg->View().Gauge};
        std::vector<int> atComplete;
        while (dlg->InProgress()) {
            dlg->ProcessSequence(0, link.status);
            if (seen.back() != dlg->View().Gauge) seen.push_back(dlg->View().Gauge);
            if (dlg->View().Label == "Verify Complete") atComplete.push_back(dlg->View().Gauge);
        }
        EXPECT_EQ(seen, c.gauges);
        EXPECT_EQ(dlg->View().Label, "Flash Content Matches File");
        // With one block the bar is still 0 when "Verify Complete" shows.
        ASSERT_EQ(atComplete.size(), 1u);
        EXPECT_EQ(atComplete[0], c.bytes == 16 ? 0 : 100);
    }
}

TEST_F(VerifyFixture, AfterAFailureOnTheLinkVerifyStaysOffUntilAFileIsChosen) {
    image.images = {FakeImage::Bytes(0x400000, 3000)};
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    const std::vector<Case> cases = {
        {"error byte", [&] { dlg->ProcessSequence(2, 0); }},
        {"failed poll", [&] {
             link.pollResults = {false};
             dlg->ProcessSequence(0, 0);
         }},
        {"next block refused", [&] {
             probe.verifyStartOk = false;
             while (dlg->InProgress()) dlg->ProcessSequence(0, link.status);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe.verifyStartOk = true;
        link.pollResults.clear();
        Make();
        Show();
        ASSERT_TRUE(dlg->View().StartEnabled);
        dlg->VerifyButtonClick();
        ASSERT_EQ(dlg->State(), 1);
        c.fail();
        EXPECT_EQ(dlg->State(), 0);
        EXPECT_FALSE(image.open);
        EXPECT_FALSE(dlg->View().StartEnabled);
        EXPECT_NE(dlg->View().Label, "Flash Content Matches File");
        // Choosing the file again brings Verify back.
        probe.verifyStartOk = true;
        chooser.nextOpen = file;
        dlg->VerifyBrowseButtonClick();
        EXPECT_TRUE(dlg->View().StartEnabled);
    }
}
