// The Protect dialog's controller over the recording link: the state it reads per
// sector, the sectors it protects, and its refusals.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "operation_fixture.h"
#include "files/IOUtil.h"
#include "operations/ProtectDlg.h"

namespace {

using bhtest::ops::RecordingProbe;

const char* const kSequences = R"(ResetSequence=1
8Reset1A=0
8Reset1D=$F0
16Reset1A=0
16Reset1D=$F0
8GetProtection1A=$555
8GetProtection1D=$90
8GetProtection2A=2
8GetProtection2D=READ
16GetProtection1A=$555
16GetProtection1D=$90
16GetProtection2A=2
16GetProtection2D=READ
8SetProtection1A=$555
8SetProtection1D=$60
8SetProtection2A=WRITE
8SetProtection2D=$60
16SetProtection1A=$555
16SetProtection1D=$AA
16SetProtection2A=WRITE
16SetProtection2D=$60
)";

std::string FlashIni() {
    return std::string(R"([CHIP]
CommandType=CMD
SectorCount=4
SectorSize=$1000
[NOSET]
CommandType=C_NOSET
SectorCount=4
SectorSize=$1000
[NOGET]
CommandType=C_NOGET
SectorCount=4
SectorSize=$1000
[NOVALUE]
CommandType=C_NOVALUE
SectorCount=4
SectorSize=$1000
[BADSET]
CommandType=C_BADSET
SectorCount=4
SectorSize=$1000
[LONG]
CommandType=C_LONG
SectorCount=4
SectorSize=$1000
[UNPROT]
CommandType=C_UNPROT
SectorCount=4
SectorSize=$1000
[CMD]
GetProtectionSequence=2
SetProtectionSequence=2
ProtectionMask=$1
ProtectionValue=$1
)") + kSequences + R"([C_NOSET]
GetProtectionSequence=2
ProtectionMask=$1
ProtectionValue=$1
)" + kSequences + R"([C_NOGET]
SetProtectionSequence=2
ProtectionMask=$1
ProtectionValue=$1
)" + kSequences + R"([C_NOVALUE]
GetProtectionSequence=2
SetProtectionSequence=2
ProtectionMask=0
)" + kSequences + R"([C_BADSET]
GetProtectionSequence=2
SetProtectionSequence=3
ProtectionMask=$1
ProtectionValue=$1
)" + kSequences + R"([C_UNPROT]
GetProtectionSequence=2
SetProtectionSequence=2
UnprotectSequence=1
8UnprotectSector1A=0
8UnprotectSector1D=$D0
ProtectionMask=$1
ProtectionValue=$1
)" + kSequences + R"([C_LONG]
GetProtectionSequence=11
SetProtectionSequence=2
ProtectionMask=$1
ProtectionValue=$1
)" + kSequences;
}

constexpr uint64_t kBase = 0x100000;

struct ProtectTest : bhtest::ops::OperationFixture {
    RecordingProbe probe;
    // Status bytes each chip answers per sector (1 protected); chip lanes low byte first.
    std::set<std::pair<uint32_t, int>> protectedChips;  // (sector, chip)
    uint32_t chipBytes = 1, chips = 1;
    void SetUp() override {
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        LoadFlashIni(FlashIni());
        link.onRead = [this](uint64_t address, uint32_t length, uint8_t* out) {
            const uint32_t sector = static_cast<uint32_t>((address - kBase) / (0x1000 * chips)) + 1;
            // Big-endian bus: chip 1 is the most significant lane, in the first bytes.
            for (uint32_t i = 0; i < length; ++i) {
                const int chip = static_cast<int>(i / chipBytes);
                const bool last = i % chipBytes == chipBytes - 1;
                out[i] = last && protectedChips.count({sector, chip}) ? 0x01 : 0x00;
            }
        };
    }
    std::unique_ptr<TProtectDialog> Make(const char* chip, int bits, int n) {
        chipBytes = static_cast<uint32_t>(bits / 8);
        chips = static_cast<uint32_t>(n);
        auto d = std::make_unique<TProtectDialog>(link, probe);
        d->SetCpuType(0);
        d->SetFlashIniFile(ini.get());
        d->SetFlashType(chip);
        d->SetFlashCommandType(ini->ReadString(chip, "CommandType", ""));
        d->SetFlashWidth(bits);
        d->SetFlashChipsPerSector(n);
        d->SetAddressDisplayWidth(8);
        d->SetFlashStartAddress(kBase);
        d->FormShow();
        return d;
    }
    size_t Writes() const {
        size_t n = 0;
        for (const auto& a : link.accesses) n += a.write;
        return n;
    }
};

TEST_F(ProtectTest, TheListShowsTheSectorsEveryChipReportsProtected) {
    protectedChips = {{2, 0}, {2, 1}, {3, 0}};
    auto d = Make("CHIP", 8, 2);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{});
    // Sector 3 is protected on one chip only: not listed.
    EXPECT_EQ(d->fields.ProtectedSectors, std::vector<std::string>{"2"});
    EXPECT_TRUE(d->fields.ProtectEnabled);
    EXPECT_EQ(d->fields.FromText, "1");
    EXPECT_EQ(d->fields.ToText, "4");
    EXPECT_EQ(d->fields.FromItems, (std::vector<std::string>{"1", "2", "3", "4"}));
    // The status is read at each sector; commands go to both chips; the chip ends in read-array mode.
    std::vector<uint64_t> reads;
    for (const auto& a : link.accesses)
        if (!a.write) reads.push_back(a.address);
    EXPECT_EQ(reads, (std::vector<uint64_t>{kBase + 4, kBase + 0x2004, kBase + 0x4004, kBase + 0x6004}));
    EXPECT_EQ(link.accesses[0].address, kBase + 0x555 * 2);
    EXPECT_EQ(link.accesses[0].data, (std::vector<uint8_t>{0x90, 0x90}));
    EXPECT_EQ(link.accesses.back().data, (std::vector<uint8_t>{0xF0, 0xF0}));
    // Two 16-bit chips: both words count.
    link.accesses.clear();
    protectedChips = {{1, 0}, {1, 1}, {4, 1}};
    auto w = Make("CHIP", 16, 2);
    EXPECT_EQ(w->fields.ProtectedSectors, std::vector<std::string>{"1"});
    EXPECT_EQ(link.accesses[0].data, (std::vector<uint8_t>{0x00, 0x90, 0x00, 0x90}));
}

TEST_F(ProtectTest, MissingSequencesAndKeys) {
    struct Case {
        const char* chip;
        std::vector<std::string> messages;
        bool protectEnabled;
        std::string note;  // the dialog's line saying why protection is not offered
    };
    for (const Case& c :
         {Case{"NOSET", {}, false,
               "Protection is not offered for this chip: its flash.ini command section C_NOSET has no "
               "SetProtection steps"},
          Case{"NOGET", {"C_NOGET|GetProtectionSequence"}, true, ""},
          Case{"NOVALUE", {"C_NOVALUE|ProtectionMask"}, true, ""},
          Case{"LONG", {"C_LONG|GetProtectionSequence"}, true, ""},
          Case{"BADSET", {"C_BADSET|8SetProtection3A"}, false,
               "Protection is not offered for this chip: the SetProtection steps of its flash.ini command section "
               "C_BADSET are not valid"}}) {
        SCOPED_TRACE(c.chip);
        sink.Clear();
        link.accesses.clear();
        protectedChips = {{1, 0}};
        auto d = Make(c.chip, 8, 1);
        // "<section>|<key>": the one message of a flash.ini key.
        if (c.messages.empty()) {
            EXPECT_EQ(sink.Texts(), c.messages);
        } else {
            const std::string& m = c.messages[0];
            EXPECT_TRUE(bhtest::NamesIniKey(sink.Texts(), m.substr(0, m.find('|')), m.substr(m.find('|') + 1)))
                << sink.Last();
        }
        EXPECT_EQ(d->fields.ProtectEnabled, c.protectEnabled);
        EXPECT_EQ(d->fields.ProtectNote, c.note);
        EXPECT_TRUE(d->fields.CombosEnabled);
        if (!c.messages.empty() && c.protectEnabled) {  // the GetProtection steps failed
            EXPECT_EQ(d->fields.ProtectedSectors, std::vector<std::string>{"(None)"});
            EXPECT_TRUE(link.accesses.empty());
        } else {
            EXPECT_EQ(d->fields.ProtectedSectors, std::vector<std::string>{"1"});
        }
    }
    // A 64-bit bus is refused.
    sink.Clear();
    link.accesses.clear();
    auto d = Make("CHIP", 16, 4);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Protection of a 64-bit flash bus is not supported"});
    EXPECT_EQ(d->fields.ProtectNote, "Protection of a 64-bit flash bus is not supported");
    EXPECT_FALSE(d->fields.ProtectEnabled);
    EXPECT_TRUE(link.accesses.empty());
}

TEST_F(ProtectTest, ProtectingARangeWritesItsSectorsAndRefreshes) {
    auto d = Make("CHIP", 8, 1);
    link.accesses.clear();
    // The chip protects each sector a $60 cycle reaches.
    link.onWrite = [this](const bhtest::ops::FakeLink::Access& a) {
        if (a.data == std::vector<uint8_t>{0x60} && a.address != kBase + 0x555)
            protectedChips.insert({static_cast<uint32_t>((a.address - kBase) / 0x1000) + 1, 0});
    };
    d->ProtectMethodRadioGroupClick(1);
    d->fields.FromText = "2";
    d->fields.ToText = "3";
    d->ProtectButtonClick();
    ASSERT_EQ(sink.Questioned().size(), 1u);
    // A warning captioned "Alert!", OK and Cancel, Cancel the default: Enter protects nothing.
    const bh::QuestionBox box = sink.Questioned()[0].box;
    EXPECT_EQ(box.caption, "Alert!");
    EXPECT_EQ(box.buttons, bh::QuestionBox::Buttons::OkCancel);
    EXPECT_FALSE(box.defaultProceeds);
    EXPECT_TRUE(box.warning);
    EXPECT_EQ(d->fields.ProtectedSectors, (std::vector<std::string>{"2", "3"}));
    EXPECT_TRUE(d->SectorsProtected());
    // WRITE is one chip word into the sector.
    EXPECT_EQ(link.accesses[1].address, kBase + 0x1001);
    d->CancelButtonClick();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{d->ClosingText()});
    // The whole chip.
    d->ProtectMethodRadioGroupClick(0);
    EXPECT_FALSE(d->fields.CombosEnabled);
    d->ProtectButtonClick();
    EXPECT_EQ(d->fields.ProtectedSectors, (std::vector<std::string>{"1", "2", "3", "4"}));
}

// Closing tells what the next operations do to the protection of this chip: its
// command section's unprotect steps (run by the set-up of Program, Erase and Fill)
// lift it, and without them it stays. Nothing is said when nothing was protected.
TEST_F(ProtectTest, TheClosingTextSaysWhatTheNextOperationsDoForTheChip) {
    struct Case {
        const char* chip;
        std::string text;
    };
    const Case cases[] = {
        {"CHIP", "These sectors stay protected after the dialog closes: this chip's flash.ini command section CMD has "
                 "no unprotect steps, so Program, Erase and Fill fail on them and leave them as they are."},
        {"UNPROT", "Program, Erase and Fill first run the unprotect steps of this chip's flash.ini command section "
                   "C_UNPROT: the next of them you start lifts the protection of these sectors."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        auto d = Make(c.chip, 8, 1);
        sink.Clear();
        d->CancelButtonClick();
        EXPECT_TRUE(sink.Texts().empty());  // nothing protected here
        d->ProtectMethodRadioGroupClick(1);
        d->fields.FromText = "1";
        d->fields.ToText = "1";
        d->ProtectButtonClick();
        ASSERT_TRUE(d->SectorsProtected());
        sink.Clear();
        d->CancelButtonClick();
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{c.text});
    }
}

TEST_F(ProtectTest, RefusalsAndFailures) {
    auto d = Make("CHIP", 8, 1);
    d->ProtectMethodRadioGroupClick(1);
    // Cancel in the warning box: nothing written.
    link.accesses.clear();
    sink.answer = false;
    d->ProtectButtonClick();
    EXPECT_TRUE(link.accesses.empty());
    sink.answer = true;
    // Ranges outside 1..4 or running backwards are refused before anything is asked
    // or written, and nothing counts as protected.
    const std::string outside = " are not within Sectors 1 to 4", backwards = " are backwards: the From sector must not be after the To sector";
    const std::tuple<const char*, const char*, std::string> refused[] = {
        {"0", "4", outside}, {"5", "4", outside}, {"1", "5", outside}, {"3", "2", backwards}, {"4", "1", backwards}};
    for (const auto& [from, to, why] : refused) {
        SCOPED_TRACE(std::string(from) + " to " + to);
        sink.Clear();
        link.accesses.clear();
        d->fields.FromText = from;
        d->fields.ToText = to;
        d->ProtectButtonClick();
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{std::string("Sectors ") + from + " to " + to + why});
        EXPECT_TRUE(sink.Questions().empty());
        EXPECT_EQ(Writes(), 0u);
        EXPECT_FALSE(d->SectorsProtected());
    }
    // A read that fails in sector 2 stops the refresh there: the sectors from 2 on are
    // listed as not read (sector 3 is protected, so never as unprotected).
    sink.Clear();
    protectedChips = {{1, 0}, {3, 0}};
    link.accesses.clear();
    link.failAccess = 3;  // write, read (sector 1), write, read (sector 2)
    d->RefreshProtectedSectors();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Failure to read memory occured in Sector 2"});
    EXPECT_EQ(d->fields.ProtectedSectors, (std::vector<std::string>{"1", "(Not read: sectors 2 to 4)"}));
    // The link still answers: the chip is put back into read-array mode.
    ASSERT_EQ(link.accesses.size(), 5u);
    EXPECT_EQ(link.accesses.back().data, std::vector<uint8_t>{0xF0});
    // The link lost (its status poll fails too): nothing more is sent; a failure in the
    // last sector names it alone.
    sink.Clear();
    link.accesses.clear();
    link.pollOk = false;
    link.failAccess = 6;  // the first write of sector 4
    d->RefreshProtectedSectors();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Failure to write memory occured in Sector 4"});
    EXPECT_EQ(d->fields.ProtectedSectors, (std::vector<std::string>{"1", "3", "(Not read: sector 4)"}));
    EXPECT_EQ(link.accesses.size(), 7u);
    link.pollOk = true;
    link.failAccess = -1;
    // A write that fails while protecting: sectors done before it count as protected.
    auto e = Make("CHIP", 8, 1);
    e->ProtectMethodRadioGroupClick(1);
    e->fields.FromText = "1";
    e->fields.ToText = "3";
    link.accesses.clear();
    link.failAccess = 2;  // the first write of sector 2
    e->ProtectButtonClick();
    EXPECT_TRUE(e->SectorsProtected());
    // The list read before no longer tells which sectors are protected.
    EXPECT_EQ(e->fields.ProtectedSectors, std::vector<std::string>{"(Not read: sectors 1 to 4)"});
    link.failAccess = 0;
    auto f = Make("CHIP", 8, 1);
    f->ProtectMethodRadioGroupClick(1);
    link.accesses.clear();
    f->ProtectButtonClick();
    EXPECT_FALSE(f->SectorsProtected());
    link.failAccess = -1;
}

}  // namespace
