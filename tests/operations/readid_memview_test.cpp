// The Read ID dialog and the target memory viewer driven through their controllers
// over the recording link: what they send, what they show, and their failures.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "operation_fixture.h"
#include "files/IOUtil.h"
#include "operations/RdMemDlg.h"
#include "operations/ReadIdDlg.h"

namespace {

using bhtest::ops::RecordingProbe;

const char* const kFlashIni = R"([CHIP]
CommandType=AMD:ID
DeviceID=$22
[NOMC]
CommandType=AMD:ID
[NODID]
CommandType=AMD:NODID
ManufacturersCode=$01
DeviceID=$22
[BADVALUE]
CommandType=AMD:BAD
ManufacturersCode=$01
DeviceID=$22
[LPC]
CommandType=LPC21XX
ManufacturersCode=$1
DeviceID=$2
[LPCPART]
CommandType=LPC21XX
PartID=$0002FF25
[NOIDS]
CommandType=NOSEQ
ManufacturersCode=$1
DeviceID=$2
[NOSEQ]
ResetSequence=1
8Reset1A=0
8Reset1D=$F0
16Reset1A=0
16Reset1D=$F0
[AMD:ID]
ResetSequence=1
GetMCSequence=4
GetDIDSequence=4
8Reset1A=0
8Reset1D=$F0
16Reset1A=0
16Reset1D=$F0
8GetMC1A=$555
8GetMC1D=$AA
8GetMC2A=$2AA
8GetMC2D=$55
8GetMC3A=$555
8GetMC3D=$90
8GetMC4A=0
8GetMC4D=READ
16GetMC1A=$555
16GetMC1D=$AA
16GetMC2A=$2AA
16GetMC2D=$55
16GetMC3A=$555
16GetMC3D=$90
16GetMC4A=0
16GetMC4D=READ
8GetDID1A=$555
8GetDID1D=$AA
8GetDID2A=$2AA
8GetDID2D=$55
8GetDID3A=$555
8GetDID3D=$90
8GetDID4A=1
8GetDID4D=READ
16GetDID1A=$555
16GetDID1D=$AA
16GetDID2A=$2AA
16GetDID2D=$55
16GetDID3A=$555
16GetDID3D=$90
16GetDID4A=4
16GetDID4D=READ
[AMD:NODID]
ResetSequence=1
GetMCSequence=1
8Reset1A=0
8Reset1D=$F0
8GetMC1A=0
8GetMC1D=READ
[AMD:BAD]
ResetSequence=1
GetMCSequence=2
GetDIDSequence=2
8Reset1A=0
8Reset1D=$F0
8GetMC1A=$555
8GetMC1D=$9Q
8GetMC2A=0
8GetMC2D=READ
8GetDID1A=$555
8GetDID1D=$90
8GetDID3A=1
)";

struct ReadIdTest : bhtest::ops::OperationFixture {
    RecordingProbe probe;
    void SetUp() override {
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        LoadFlashIni(kFlashIni);
        // The chips answer: word 0 maker $01, word 1 device $22 (in every lane).
        link.onRead = [this](uint64_t address, uint32_t length, uint8_t* out) {
            const uint64_t word = (address - base) / length;
            for (uint32_t i = 0; i < length; ++i) out[i] = (i % chipBytes == chipBytes - 1) ? (word == 0 ? 0x01 : 0x22) : 0;
        };
    }
    uint64_t base = 0x400000;
    uint32_t chipBytes = 1;
    std::unique_ptr<TReadIdDialog> Make(const char* chip, int bits, int chips, int32_t cpuType = 0) {
        chipBytes = static_cast<uint32_t>(bits / 8);
        auto d = std::make_unique<TReadIdDialog>(link, probe);
        d->SetCpuType(cpuType);
        d->SetFlashIniFile(ini.get());
        d->SetFlashType(chip);
        d->SetFlashCommandType(ini->ReadString(chip, "CommandType", ""));
        d->SetFlashVendor("Vendor");
        d->SetFlashWidth(bits);
        d->SetFlashChipsPerSector(chips);
        d->SetFlashStartAddress(base);
        d->SetAddressDisplayWidth(8);
        return d;
    }
};

TEST_F(ReadIdTest, CodesAreReadAndShownBesideTheExpectedOnes) {
    auto d = Make("CHIP", 8, 2);
    d->ReadIds();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{});
    EXPECT_EQ(d->fields.HeaderLabel, "2 Vendor CHIP");
    EXPECT_EQ(d->fields.ExpectedDeviceIDEdit, "$2222");
    EXPECT_EQ(d->fields.ExpectedManIDEdit, "$ADAD");  // the low byte of $BAD in both lanes
    EXPECT_EQ(d->fields.ManufactorCodeEdit, "$0101");
    EXPECT_EQ(d->fields.FlashDeviceCodeEdit, "$2222");
    EXPECT_EQ(d->fields.ResultLabel, "The flash IDs do not match the chosen flash device");
    // Commands went to both chips, on the bus; the last one puts the chips back to read array.
    ASSERT_FALSE(link.accesses.empty());
    EXPECT_EQ(link.accesses[1].address, base + 0x555 * 2);
    EXPECT_EQ(link.accesses[1].data, (std::vector<uint8_t>{0xAA, 0xAA}));
    EXPECT_TRUE(link.accesses.back().write);
    EXPECT_EQ(link.accesses.back().data, (std::vector<uint8_t>{0xF0, 0xF0}));
    EXPECT_EQ(link.accesses.back().address, base);
    // Each read waits 200 ms first.
    EXPECT_GE(clock.NowMs(), 3 * 200u);
}

TEST_F(ReadIdTest, MatchingCodesAndTheReadAtFourRule) {
    base = 0;
    auto d = Make("NODID", 8, 1);
    d->ReadIds();
    EXPECT_EQ(d->fields.ManufactorCodeEdit, "$01");
    EXPECT_EQ(d->fields.FlashDeviceCodeEdit, "$BADBAD");  // no GetDID sequence
    EXPECT_EQ(d->fields.ResultLabel, "The flash IDs do not match the chosen flash device");
    // A 16-bit bus at base 0: the device read of A = 4 (address 8) happens at 4.
    link.accesses.clear();
    auto w = Make("CHIP", 16, 1);
    w->ReadIds();
    std::vector<uint64_t> reads;
    for (const auto& a : link.accesses)
        if (!a.write) reads.push_back(a.address);
    EXPECT_EQ(reads, (std::vector<uint64_t>{4, 0, 4}));
}

TEST_F(ReadIdTest, ModesFailuresAndBadKeysEndOnlyTheirSequence) {
    // CPU type 62: reads in access mode 2; writes in mode 0 with flag 2.
    {
        auto d = Make("CHIP", 8, 1, 62);
        d->ReadIds();
        for (const auto& a : link.accesses) {
            if (a.write) {
                EXPECT_EQ(a.mode, 0);
                EXPECT_EQ(a.flag, 2);
            } else {
                EXPECT_EQ(a.mode, 2);
            }
        }
        EXPECT_EQ(d->fields.ResultLabel, "The flash IDs do not match the chosen flash device");
    }
    // A failed read: "ReadMemory Failed" and $BADBAD for that code only.
    {
        link.accesses.clear();
        sink.Clear();
        link.failAccess = 4;  // the first device read (after the reset and three unlock writes)
        auto d = Make("CHIP", 8, 1);
        d->ReadIds();
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{"ReadMemory Failed"});
        EXPECT_EQ(d->fields.ManufactorCodeEdit, "$01");
        EXPECT_EQ(d->fields.FlashDeviceCodeEdit, "$22");  // the second reading stays
        // Both codes were read in the end: they are compared.
        EXPECT_EQ(d->fields.ResultLabel, "The flash IDs do not match the chosen flash device");
        link.failAccess = -1;
    }
    // A bad value and a missing key: reported, the other sequences still run.
    {
        link.accesses.clear();
        sink.Clear();
        auto d = Make("BADVALUE", 8, 1);
        d->ReadIds();
        const auto texts = sink.Texts();
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_TRUE(bhtest::NamesIniKey({texts[0]}, "AMD:BAD", "8GetDID2A")) << texts[0];
        EXPECT_TRUE(bhtest::NamesIniKey({texts[1]}, "AMD:BAD", "8GetMC1D")) << texts[1];
        EXPECT_TRUE(bhtest::NamesIniKey({texts[2]}, "AMD:BAD", "8GetDID2A")) << texts[2];
        // Codes whose steps could not run were not read: no code is shown and none
        // compared.
        EXPECT_EQ(d->fields.ManufactorCodeEdit, "");
        EXPECT_EQ(d->fields.FlashDeviceCodeEdit, "");
        EXPECT_EQ(d->fields.ResultLabel, "The flash IDs could not be read");
        for (const auto& a : link.accesses) EXPECT_EQ(a.data, std::vector<uint8_t>{0xF0});  // only the resets
    }
    // Three chips on a bus: refused before anything is written.
    {
        link.accesses.clear();
        sink.Clear();
        auto d = Make("CHIP", 8, 3);
        d->ReadIds();
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Unsupported flash bus : 3 chips of 8 bits"});
        EXPECT_TRUE(link.accesses.empty());
    }
}

// A command the link fails is no mismatch: the codes it kept from being read show
// nothing and the result says they could not be read. Once the status poll after the
// failure finds the link gone, nothing more is sent (every command would fail with its
// own message); while the link answers, the other sequences still run.
TEST_F(ReadIdTest, ALinkFailureIsNoMismatch) {
    struct Case {
        const char* name;
        int failAccess;  // the access that fails: 0 reset, 1-3 unlock, 4 device read, 5 reset, ...
        bool linkLost;   // the status poll after it fails too
        const char* mc;
        const char* did;
        const char* result;
        size_t accesses;  // sent in all
    };
    const char* notRead = "The flash IDs could not be read";
    const char* mismatch = "The flash IDs do not match the chosen flash device";
    for (const Case& c : {Case{"first reset, link lost", 0, true, "", "", notRead, 1},
                          Case{"device read, link lost", 4, true, "", "", notRead, 5},
                          Case{"manufacturer read, link lost", 9, true, "", "$22", notRead, 10},
                          Case{"manufacturer read, link there", 9, false, "", "$22", notRead, 16},
                          Case{"last device read, link lost", 14, true, "$01", "$22", mismatch, 15},
                          Case{"final reset, link lost", 15, true, "$01", "$22", mismatch, 16}}) {
        SCOPED_TRACE(c.name);
        link.accesses.clear();
        sink.Clear();
        link.failAccess = c.failAccess;
        link.pollOk = !c.linkLost;
        auto d = Make("CHIP", 8, 1);
        d->ReadIds();
        EXPECT_EQ(d->fields.ManufactorCodeEdit, c.mc);
        EXPECT_EQ(d->fields.FlashDeviceCodeEdit, c.did);
        EXPECT_EQ(d->fields.ResultLabel, c.result);
        EXPECT_EQ(link.accesses.size(), c.accesses);
        link.failAccess = -1;
        link.pollOk = true;
    }
}

TEST_F(ReadIdTest, Lpc21xxAnswersItsPartId) {
    auto d = Make("LPC", 32, 1);
    d->ReadIds();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Unable to read the LPC21xx part ID"});
    EXPECT_EQ(d->fields.ManufactorCodeEdit, "");
    EXPECT_EQ(d->fields.FlashDeviceCodeEdit, "");
    EXPECT_EQ(d->fields.ResultLabel, "The flash IDs could not be read");
    sink.Clear();
    d->SetPartIdReader([](uint32_t& id) {
        id = 0x00010002;
        return true;
    });
    d->ReadIds();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{});
    EXPECT_EQ(d->fields.ManufactorCodeEdit, "$0001");
    EXPECT_EQ(d->fields.FlashDeviceCodeEdit, "$0002");
    EXPECT_EQ(d->fields.ResultLabel, "The flash IDs match the chosen flash device");
    EXPECT_TRUE(link.accesses.empty());
}

// The part ID the chip's section names is what the read part ID is compared with.
TEST_F(ReadIdTest, Lpc21xxPartIdIsComparedWithTheOneItsSectionNames) {
    for (const auto& [read, match] : {std::pair{0x0002FF25u, true}, std::pair{0x0002FF26u, false}}) {
        SCOPED_TRACE(read);
        sink.Clear();
        auto d = Make("LPCPART", 32, 1);
        d->SetPartIdReader([read = read](uint32_t& id) {
            id = read;
            return true;
        });
        d->ReadIds();
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{});
        EXPECT_EQ(d->fields.ExpectedManIDEdit, "$0002");
        EXPECT_EQ(d->fields.ExpectedDeviceIDEdit, "$FF25");
        EXPECT_EQ(d->fields.ManufactorCodeEdit, "$0002");
        EXPECT_EQ(d->fields.FlashDeviceCodeEdit, read == 0x0002FF25u ? "$FF25" : "$FF26");
        EXPECT_EQ(d->fields.ResultLabel, match ? "The flash IDs match the chosen flash device"
                                               : "The flash IDs do not match the chosen flash device");
    }
}

// A flash whose IDs cannot be read says so; nothing is sent and no codes are compared.
TEST_F(ReadIdTest, AFlashWithoutIdStepsSaysItsIdsCannotBeRead) {
    auto d = Make("NOIDS", 16, 1);
    d->ReadIds();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{});
    EXPECT_TRUE(link.accesses.empty());
    EXPECT_EQ(d->fields.ResultLabel,
              "The IDs of this flash cannot be read: its command section NOSEQ of flash.ini gives no steps to read them");
    EXPECT_EQ(d->fields.ManufactorCodeEdit, "");
    EXPECT_EQ(d->fields.ExpectedManIDEdit, "");
}

// ---------------------------------------------------------------- memory viewer

struct MemViewTest : bhtest::ops::OperationFixture {
    std::map<uint64_t, uint8_t> memory;
    TReadMemoryController view{link};
    void SetUp() override {
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        link.memory = &memory;
        view.SetAddressDisplayWidth(8);
        view.SetFlashStartAddress(0x1000);
        view.SetFlashRange(bh::FlashRange{0x1000, 0x2FFF, false});
        view.SetDisplaySize(1);
    }
    std::string At(const std::string& typed) {
        view.StartingAddressEdit = typed;
        view.StartingAddressEditExit();
        return view.StartingAddressEdit;
    }
};

TEST_F(MemViewTest, PagesStayInsideTheRange) {
    view.FormShow();
    EXPECT_EQ(view.StartingAddressEdit, "$00001000");
    EXPECT_EQ(At("$2E00"), "$00002E00");
    EXPECT_EQ(At("$2EFF"), "$00002EFF");
    EXPECT_EQ(At("$2F01"), "$00002F00");  // the last page ends on the last byte
    EXPECT_EQ(At("$1000"), "$00001000");
    EXPECT_EQ(sink.Count(), 0u);
    // An address outside the range is refused with a message; the page shown stays.
    EXPECT_EQ(At("$2E00"), "$00002E00");
    const std::vector<std::string> lines = view.Lines;
    for (const char* outside : {"$0FFF", "$0800", "$3000", "$FFFFFFFF"}) {
        SCOPED_TRACE(outside);
        sink.Clear();
        link.accesses.clear();
        EXPECT_EQ(At(outside), "$00002E00");
        EXPECT_EQ(view.Lines, lines);
        EXPECT_TRUE(link.accesses.empty());
        int64_t typed = TIOUtils::StringToNumber64(outside);
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{TIOUtils::NumberToString(typed, 8) +
                                                         " is not within flash address range $00001000 - $00002FFF"});
    }
    // A negative address is refused as such, never read as one at the top of the
    // address space; the page shown stays.
    for (const char* negative : {"-16", " -$10", "-1"}) {
        SCOPED_TRACE(negative);
        sink.Clear();
        link.accesses.clear();
        EXPECT_EQ(At(negative), "$00002E00");
        EXPECT_TRUE(link.accesses.empty());
        EXPECT_EQ(sink.Texts(),
                  std::vector<std::string>{std::string(negative) + " is not an address: an address is never negative"});
    }
    // A bad entry: the number entry's message, and the page shown stays.
    sink.Clear();
    EXPECT_EQ(At("zz"), "$00002E00");
    EXPECT_EQ(sink.Count(), 1u);
    EXPECT_EQ(At("$2F01"), "$00002F00");
    view.StartingAddressEdit = "$2F00";
    view.NextButtonClick();
    EXPECT_EQ(view.StartingAddressEdit, "$00002F00");
    view.PreviousButtonClick();
    EXPECT_EQ(view.StartingAddressEdit, "$00002E00");
    // Unaligned 32-bit pages start on a whole unit.
    view.DisplayAsRadioGroupClick(2);
    EXPECT_EQ(At("$1203"), "$00001200");
    // With the range starting at 0, Previous on the first page stays there.
    view.SetFlashStartAddress(0);
    view.StartingAddressEdit = "$80";
    view.PreviousButtonClick();
    EXPECT_EQ(view.StartingAddressEdit, "$00000000");
}

TEST_F(MemViewTest, UnitsAreHighByteFirstAndAPageIsTwoReads) {
    memory[0x1000] = 0x12;
    memory[0x1001] = 0x34;
    memory[0x1002] = 0x56;
    memory[0x1003] = 0x78;
    struct Case {
        int32_t size;
        uint8_t unit;
        std::string first;
    };
    for (const Case& c : {Case{1, 1, "00001000: 12 34 56 78 FF FF FF FF FF FF FF FF FF FF FF FF"},
                          Case{2, 2, "00001000: 1234 5678 FFFF FFFF FFFF FFFF FFFF FFFF"},
                          Case{4, 4, "00001000: 12345678 FFFFFFFF FFFFFFFF FFFFFFFF"},
                          Case{8, 4, "00001000: 12345678 FFFFFFFF FFFFFFFF FFFFFFFF"},
                          Case{3, 1, "00001000: 12 34 56 78 FF FF FF FF FF FF FF FF FF FF FF FF"}}) {
        SCOPED_TRACE(c.size);
        link.accesses.clear();
        view.SetDisplaySize(c.size);
        view.SetFlashStartAddress(0x1000);
        view.FormShow();
        ASSERT_EQ(view.Lines.size(), 16u);
        EXPECT_EQ(view.Lines[0], c.first);
        EXPECT_EQ(view.Lines[15].substr(0, 10), "000010F0: ");
        ASSERT_EQ(link.accesses.size(), 2u);
        EXPECT_EQ(link.accesses[0].size, c.unit);
        EXPECT_EQ(link.accesses[1].address, 0x1080u);
        EXPECT_EQ(link.accesses[1].data.size(), 128u);
    }
}

TEST_F(MemViewTest, KeysAndFailedReads) {
    view.FormShow();
    EXPECT_FALSE(view.ProcessKeyDown(TReadMemoryController::KEY_PAGE_DOWN, true, false, false));
    EXPECT_EQ(view.StartingAddressEdit, "$00001000");
    EXPECT_TRUE(view.ProcessKeyDown(TReadMemoryController::KEY_PAGE_DOWN, true, false, true));
    EXPECT_EQ(view.StartingAddressEdit, "$00001100");
    EXPECT_TRUE(view.ProcessKeyDown(TReadMemoryController::KEY_PAGE_UP, false, false, false));
    EXPECT_EQ(view.StartingAddressEdit, "$00001000");
    EXPECT_FALSE(view.ProcessKeyDown(TReadMemoryController::KEY_OTHER, false, false, false));
    // The second read fails: the first half stays, nothing stale or short is shown, and
    // the second half's place says it was not read.
    link.accesses.clear();
    link.failAccess = 1;
    view.RefreshDisplay();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Send Failed"});
    ASSERT_EQ(view.Lines.size(), 9u);
    EXPECT_EQ(view.Lines[7].rfind("00001070: ", 0), 0u) << view.Lines[7];
    EXPECT_EQ(view.Lines[8], "00001080: not read: the target's memory could not be read");
    link.failAccess = -1;
    sink.Clear();
    link.shortBy = 1;
    view.RefreshDisplay();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Send Failed"});
    EXPECT_EQ(view.Lines, std::vector<std::string>{"00001000: not read: the target's memory could not be read"});
    link.shortBy = 0;
}

}  // namespace
