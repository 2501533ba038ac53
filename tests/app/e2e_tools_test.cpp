// Fill, Upload, Protect, Flash ID and Target Memory end to end: the main window
// headless on the simulated CPU32 board with one 8-bit chip, one 16-bit chip or two
// 16-bit chips side by side, each dialog opened by its button and worked through its
// widgets, the sequence timer ticked until it is idle. The flash is then compared
// byte for byte; injected faults must end in failure texts.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTimer>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "../operations/amd_sequences.h"
#include "app/CpuSelect.h"
#include "app/MainLogic.h"
#include "e2e_window_fixture.h"
#include "file_nodes.h"
#include "fill_driver.h"
#include "operations/FillDlg.h"
#include "operations/ProtectDlg.h"
#include "operations/RdMemDlg.h"
#include "operations/ReadIdDlg.h"
#include "operations/UploadDlg.h"

namespace {

// Our own chip descriptions: the same AMD-style chip, and one whose IDs differ.
const std::string kFlashIni = std::string() + R"([VENDORS]
1=TestAMD
[TestAMD]
1=TESTLV
2=WRONGID
[TESTLV]
CommandType=AMD:TEST
ChipWidthCount=2
ChipWidth1=8
ChipWidth2=16
SectorCount=6
SectorSize=$4000
SectorSize1=$1000
SectorSize3=$2000
SectorSize4=$4000
ManufacturersCode=$01
DeviceID=$22
[WRONGID]
CommandType=AMD:TEST
ChipWidthCount=2
ChipWidth1=8
ChipWidth2=16
SectorCount=6
SectorSize=$4000
SectorSize1=$1000
SectorSize3=$2000
SectorSize4=$4000
ManufacturersCode=$01
DeviceID=$C4
[AMD:TEST]
ResetSequence=1
GetMCSequence=4
GetDIDSequence=4
GetProtectionSequence=5
SetProtectionSequence=5
ProtectionMask=$1
ProtectionValue=$1
8Reset1A=$0
8Reset1D=$F0
16Reset1A=$0
16Reset1D=$F0
)" + bhtest::ops::kAmdProgram + R"(8GetMC1A=$555
8GetMC1D=$AA
8GetMC2A=$2AA
8GetMC2D=$55
8GetMC3A=$555
8GetMC3D=$90
8GetMC4A=$0
8GetMC4D=READ
16GetMC1A=$555
16GetMC1D=$AA
16GetMC2A=$2AA
16GetMC2D=$55
16GetMC3A=$555
16GetMC3D=$90
16GetMC4A=$0
16GetMC4D=READ
8GetDID1A=$555
8GetDID1D=$AA
8GetDID2A=$2AA
8GetDID2D=$55
8GetDID3A=$555
8GetDID3D=$90
8GetDID4A=$1
8GetDID4D=READ
16GetDID1A=$555
16GetDID1D=$AA
16GetDID2A=$2AA
16GetDID2D=$55
16GetDID3A=$555
16GetDID3D=$90
16GetDID4A=$1
16GetDID4D=READ
8GetProtection1A=$555
8GetProtection1D=$AA
8GetProtection2A=$2AA
8GetProtection2D=$55
8GetProtection3A=$555
8GetProtection3D=$90
8GetProtection4A=$2
8GetProtection4D=READ
8GetProtection5A=$0
8GetProtection5D=$F0
16GetProtection1A=$555
16GetProtection1D=$AA
16GetProtection2A=$2AA
16GetProtection2D=$55
16GetProtection3A=$555
16GetProtection3D=$90
16GetProtection4A=$2
16GetProtection4D=READ
16GetProtection5A=$0
16GetProtection5D=$F0
8SetProtection1A=$555
8SetProtection1D=$AA
8SetProtection2A=$2AA
8SetProtection2D=$55
8SetProtection3A=$555
8SetProtection3D=$60
8SetProtection4A=$2
8SetProtection4D=$60
8SetProtection5A=$0
8SetProtection5D=$F0
16SetProtection1A=$555
16SetProtection1D=$AA
16SetProtection2A=$2AA
16SetProtection2D=$55
16SetProtection3A=$555
16SetProtection3D=$60
16SetProtection4A=$2
16SetProtection4D=$60
16SetProtection5A=$0
16SetProtection5D=$F0
)";

// Flash base used by every test; it matches the board text's Flash Base and the address passed to
// ChooseCpu32Board, so Peek and Poke addresses and the window's end address all count from it.
constexpr uint64_t kBase = 0x00400000;

// One flash arrangement: how many chips sit side by side and how wide each one is in bits.
struct Layout {
    int chips;
    int bits;
    // Bus width in bytes: chips times bits over eight, so 1x8 gives 1, 1x16 gives 2 and 2x16 gives
    // 4. Target Memory's default unit and Flash ID's digit count follow it.
    uint32_t bus() const { return static_cast<uint32_t>(chips * bits / 8); }
    // Label such as "2x16", used in scoped traces and in upload file names so that each layout
    // writes its own file.
    std::string name() const { return std::to_string(chips) + "x" + std::to_string(bits); }
    // The flash in bytes: 64 KB of sectors of one chip, times the chips.
    uint64_t bytes() const { return 0x10000ull * chips; }
};

// Every looping test runs once per entry. Tests that pick one layout use index 1 (one 16-bit chip)
// or index 2 (two 16-bit chips).
const Layout kLayouts[] = {{1, 8}, {1, 16}, {2, 16}};

// Board description handed to api_.configure_text. Only Chips and ChipWidth change with the
// layout. The IDs $01 and $22 equal TESTLV's codes in kFlashIni, so choosing WRONGID (device $C4)
// gives a mismatch against the board's chips.
std::string Board(const Layout& l) {
    return "[Board]\nName=e2e tools\nDriverVersion=40\nInterfaceType=$02\n"
           "[Cpu]\nFamily=CPU32\nCpuType=0\nAddressBits=32\nByteOrder=Big\n"
           "[Ram]\nBase=$00200000\nSize=$40000\n[RamSimRegisters]\nBase=$00FFF000\nSize=$1000\n"
           "[Flash]\nBase=$00400000\nFamily=AMD\nManufacturerId=$01\nDeviceId=$22\nChips=" +
           std::to_string(l.chips) + "\nChipWidth=" + std::to_string(l.bits) +
           "\nSectorCount=6\nSectorSize=$4000\nSectorSize1=$1000\nSectorSize3=$2000\nSectorSize4=$4000\n";
}

// Drives the real main window against the simulated board. Each test calls Open and then presses
// buttons. Dialogs run through modal_.onRun, and file choosers return chooser_'s next names, so
// nothing blocks.
class ToolsEndToEnd : public e2e::WindowEndToEnd {
public:
    // The fault tables inject through these.
    using WindowEndToEnd::api_;
    using WindowEndToEnd::faults_;

    // The name predicate and the number format go to the base fixture; NumberToString and the
    // "$00400100" address typed below rely on that format.
    void SetUp() override {
        SetUpWindowTest([](const std::string& name) { return name == "cpu.ini" || name.ends_with(".mcs"); },
                        DISPLAY_AS_DOLLAR);
        // flash.ini must be in place before Open starts the window and picks vendor TestAMD from
        // it.
        bhtest::WriteFile(dir_.file("flash.ini"), kFlashIni);
    }

    // The window on a freshly powered board of layout `l` with chip `chip` chosen.
    void Open(const Layout& l, const char* chip = "TESTLV") {
        // Stored before anything else, because Preset and the fault tests size their buffers from
        // layout_.
        layout_ = l;
        ASSERT_NO_FATAL_FAILURE(StartWindow());
        const std::string board = Board(l);
        // A non-zero return fails the test, and the board text is printed with the failure.
        ASSERT_EQ(api_.configure_text(board.c_str()), 0) << board;
        ASSERT_NO_FATAL_FAILURE(ChooseCpu32Board("TestAMD", chip, l.bits, l.chips, "$00400000"));
        // For example, 2x16 must end at 0x400000 + 0x20000 = 0x420000. This shows the chosen chip
        // count and width reached the window.
        ASSERT_EQ(window_->State().flash_end_address, kBase + l.bytes());
        // Fill must be usable once a chip is chosen, since several tests press it right after
        // Open.
        ASSERT_TRUE(window_->FillBtn->isEnabled());
        // Texts left over from startup and chip choice are dropped, so tests can demand an empty
        // message list.
        sink_.Clear();
    }

    // Presses Fill, enters the value, size and range and presses Fill in the dialog.
    Outcome Fill(const std::string& value, const std::string& size, uint64_t from, uint64_t to,
                 const std::function<void(int)>& during = {}) {
        // The whole dialog is driven by the shared fill driver. `during` gets the tick number, and
        // the open dialog is passed to Shoot under "fill".
        const bhtest::FillOutcome o = bhtest::FillThroughWindow(*window_, modal_, clock_, sink_, value, size, from, to,
                                                                during, [](QWidget& w) { Shoot(w, "fill"); });
        Outcome out;
        out.label = o.label;
        out.messages = o.messages;
        out.ticks = o.ticks;
        // Set to true here whether or not a dialog ran; Upload, by contrast, sets it only inside
        // its onRun hook.
        out.shown = true;
        return out;
    }

    // Presses Upload Flash, types the file and range and presses Upload.
    Outcome Upload(const std::string& file, uint64_t from, uint64_t to, const std::function<void(int)>& during = {}) {
        // `out` is captured by reference in the hook below, so the hook must finish within the
        // click on the Upload Flash button. It does, because the window runs the dialog through
        // modal_ during that click.
        Outcome out;
        // Only messages raised by this upload are reported.
        sink_.Clear();
        modal_.onRun = [&](QDialog& d) {
            auto& form = dynamic_cast<TUploadFlashForm&>(d);
            out.shown = true;
            EXPECT_EQ(form.windowTitle().toStdString(), "Upload Flash to .s19 File");
            // The save chooser hands back `file`, and the edit box must then show exactly that
            // name.
            chooser_.nextSave = file;
            form.ProgramBrowseButton->click();
            EXPECT_EQ(form.UploadToFileEdit->text().toStdString(), file);
            // The range is typed as eight-digit numbers in the number format chosen in SetUp.
            form.StartUploadAtEdit->setText(QString::fromStdString(TIOUtils::NumberToString(static_cast<int64_t>(from), 8)));
            form.EndUploadAtEdit->setText(QString::fromStdString(TIOUtils::NumberToString(static_cast<int64_t>(to), 8)));
            form.UploadButton->click();
            // Ticks the sequence while the controller reports work in progress, giving `during`
            // each tick. The 200000-tick cap stops a run that never ends from hanging the test.
            Run(out, [&] { return form.Controller().InProgress() && out.ticks < 200000; }, during, 2);
            // The label is read only after the loop, so it holds the final status, not a progress
            // text.
            out.label = form.UploadInProgressLabel->text().toStdString();
            Shoot(form, "upload");
            return 0;
        };
        // The hook above runs inside this click; by the time it returns, out.shown, ticks and
        // label are set.
        window_->UploadFlashBtn->click();
        out.messages = sink_.Texts();
        return out;
    }

    // Erased flash with a few programmed islands (so that untouched bytes are visible).
    void Preset() {
        // Erased flash with every 97th byte programmed to its index divided by 97, truncated to a
        // byte: offset 0 holds 0, 97 holds 1, 194 holds 2. Because 97 is odd, the islands fall in
        // every byte lane of 2- and 4-byte buses.
        std::vector<uint8_t> b(layout_.bytes(), 0xFF);
        for (size_t i = 0; i < b.size(); i += 97) b[i] = static_cast<uint8_t>(i / 97);
        // Written straight into the simulated flash, bypassing the window.
        Poke(kBase, b);
    }

    Layout layout_{1, 8};
};

// Each range starts and ends off unit boundaries. The pattern is laid from the range start, not
// from aligned addresses. For $1234 from kBase+0x2002, byte kBase+0x2003 gets unit[1] = 0x34, and
// the last byte kBase+0x2805 gets unit[(0x803) % 2] = 0x34.
TEST_F(ToolsEndToEnd, FillWritesExactlyThePatternInTheRange) {
    struct Case {
        const char* value;
        const char* size;
        uint64_t from, to;
        std::vector<uint8_t> unit;
    };
    for (const Layout& l : kLayouts) {
        for (const Case& c : {Case{"$A5", "8", kBase + 0x0FF3, kBase + 0x1C06, {0xA5}},
                              Case{"$1234", "16", kBase + 0x2002, kBase + 0x2805, {0x12, 0x34}},
                              Case{"$C0DEF00D", "32", kBase + 0x3000, kBase + 0x3003, {0xC0, 0xDE, 0xF0, 0x0D}}}) {
            SCOPED_TRACE(l.name() + " " + c.size);
            Open(l);
            Preset();
            // The snapshot is taken before the range is erased. That erase touches only in-range
            // bytes, which are checked against the pattern instead.
            const auto before = Peek(kBase, l.bytes());
            // Bytes of the range start erased (a fill programs, it does not erase).
            std::vector<uint8_t> erased(c.to - c.from + 1, 0xFF);
            Poke(c.from, erased);
            const Outcome o = Fill(c.value, c.size, c.from, c.to);
            // On a wrong label, the last message is printed, if there is one.
            EXPECT_EQ(o.label, "Fill Complete") << (o.messages.empty() ? "" : o.messages.back());
            EXPECT_EQ(o.messages, std::vector<std::string>{});
            const auto after = Peek(kBase, l.bytes());
            // Every byte of the layout's flash is checked: in range against the repeating unit,
            // outside against the snapshot, so a spill of even one byte fails.
            for (uint64_t i = 0; i < after.size(); ++i) {
                const uint64_t a = kBase + i;
                if (a >= c.from && a <= c.to)
                    ASSERT_EQ(after[i], c.unit[(a - c.from) % c.unit.size()]) << std::hex << a;
                else
                    ASSERT_EQ(after[i], before[i]) << std::hex << a;
            }
        }
    }
}

// Each fault is injected on tick 2, after the fill has started. Whatever the fault, the run must
// raise a message and end with the label "Sequence Aborted", never a "Complete" label.
TEST_F(ToolsEndToEnd, FillFaultsEndInFailureTexts) {
    struct Case {
        const char* name;
        std::function<void(ToolsEndToEnd&)> inject;
    };
    const std::vector<Case> cases = {
        {"error byte", [](ToolsEndToEnd& t) { t.api_.fault_error_on_command(1, 17); }},
        {"cable pulled", [](ToolsEndToEnd& t) { t.api_.fault_cable_disconnected(1); }},
        {"busy forever", [](ToolsEndToEnd& t) { t.api_.fault_busy(-1); }},
        {"never ends", [](ToolsEndToEnd& t) { t.faults_.routine_fault_never_ends(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(kLayouts[1]);
        // The whole flash is erased, so the fill of zeros over kBase..kBase+0x2FFF can only fail
        // because of the injected fault.
        std::vector<uint8_t> erased(layout_.bytes(), 0xFF);
        Poke(kBase, erased);
        const Outcome o = Fill("$00", "8", kBase, kBase + 0x2FFF, [&](int tick) {
            if (tick == 2) c.inject(*this);
        });
        EXPECT_FALSE(o.messages.empty()) << o.label;
        EXPECT_EQ(o.label.find("Complete"), std::string::npos) << o.label;
        EXPECT_EQ(o.label, "Sequence Aborted");
        // Both fault sources are cleared after every case, so the next case starts on a clean
        // board.
        api_.fault_clear();
        faults_.routine_clear_faults();
    }
}

// Our own reading of an S-record file: address -> byte; false on a bad line.
bool ReadSRecords(const std::string& text, std::map<uint64_t, uint8_t>& out, bool& crlf) {
    crlf = true;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t eol = text.find('\n', pos);
        if (eol == std::string::npos || eol == pos || text[eol - 1] != '\r') crlf = false;
        // The line text excludes the trailing newline and the character just before it (the '\r'
        // in the CRLF case).
        const std::string line = text.substr(pos, (eol == std::string::npos ? text.size() : eol - 1) - pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        if (line.rfind("S3", 0) != 0) continue;
        // The count covers address, data and checksum bytes, each written as two hex digits.
        const unsigned count = static_cast<unsigned>(std::stoul(line.substr(2, 2), nullptr, 16));
        // For example, a count of 0x09 requires 4 + 18 = 22 characters: the "S3", two count digits
        // and 18 digits of bytes.
        if (line.size() != 4 + 2 * count) return false;
        // The checksum is the ones' complement of the low byte of the sum of the count, address
        // and data bytes. It must equal the last byte.
        uint32_t sum = count;
        std::vector<uint8_t> bytes;
        for (unsigned i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(std::stoul(line.substr(4 + 2 * i, 2), nullptr, 16)));
        for (size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
        if (static_cast<uint8_t>(~sum) != bytes.back()) return false;
        // The four address bytes are big-endian.
        const uint64_t a = (uint64_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
        // Data bytes go to consecutive addresses after the address. A later record overwrites an
        // earlier one at the same address.
        for (size_t i = 4; i + 1 < bytes.size(); ++i) out[a + i - 4] = bytes[i];
    }
    return true;
}

// Runs the command through the shell with its output discarded. The result is system's status,
// non-zero when the command fails or cannot be found.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST_F(ToolsEndToEnd, UploadGivesAFileTheToolsAcceptAndThatConvertsBackToTheFlash) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name());
        Open(l);
        Preset();
        // Programmed data with an erased hole of more than one 32-byte group.
        std::vector<uint8_t> data(0x1800);
        // A byte pattern that changes at every address, so a shifted or dropped byte shows up.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
        // 0x80 bytes erased inside the data, more than one 32-byte group; the file may leave that
        // hole without records.
        std::fill(data.begin() + 0x100, data.begin() + 0x180, 0xFF);
        // An odd start, three bytes below kBase+0x1000, so the upload begins and ends off any bus
        // alignment.
        const uint64_t from = kBase + 0x0FFD, to = from + data.size() - 1;
        Poke(from, data);
        const std::string file = dir_.file("upload_" + l.name() + ".s19");
        const Outcome o = Upload(file, from, to);
        EXPECT_EQ(o.label, "Upload Complete");
        EXPECT_EQ(o.messages, std::vector<std::string>{});
        // A completed upload is remembered under LastFileUpload.
        EXPECT_EQ(window_->Settings().ReadLastFileUpload(), file);
        // The program takes its own upload back: Verify reads it and finds the flash.
        const Outcome v = Verify("upload_" + l.name() + ".s19");
        EXPECT_EQ(v.label, "Flash Content Matches File") << (v.messages.empty() ? "" : v.messages.back());
        const std::string text = bhtest::ReadFile(file);
        // The file must begin with this exact header record, followed by CRLF.
        ASSERT_EQ(text.rfind("S00600004844521B\r\n", 0), 0u);
        // The file must end with this exact termination record and CRLF.
        ASSERT_EQ(text.substr(text.size() - 16), "S705800000007A\r\n");
        std::map<uint64_t, uint8_t> bytes;
        bool crlf = false;
        ASSERT_TRUE(ReadSRecords(text, bytes, crlf));
        EXPECT_TRUE(crlf);
        ASSERT_FALSE(bytes.empty());
        // All records must lie inside the requested range.
        EXPECT_GE(bytes.begin()->first, from);
        EXPECT_LE(bytes.rbegin()->first, to);
        for (uint64_t a = from; a <= to; ++a) {
            const uint8_t expected = data[a - from];
            auto it = bytes.find(a);
            // An address with no record counts as erased (0xFF), so an omitted hole still matches.
            ASSERT_EQ(it == bytes.end() ? 0xFF : it->second, expected) << std::hex << a;
        }
        // The public S-record tools accept it and convert it back to the flash bytes.
        const std::string bin1 = dir_.file("objcopy.bin"), bin2 = dir_.file("srec_cat.bin");
        // Start and end-plus-one in hex, as srec_cat's half-open range expects.
        char range[64];
        std::snprintf(range, sizeof range, "0x%llX 0x%llX", static_cast<unsigned long long>(from),
                      static_cast<unsigned long long>(to + 1));
        EXPECT_EQ(Shell("srec_info '" + file + "'"), 0);
        EXPECT_EQ(Shell("objcopy -I srec -O binary --gap-fill 0xFF '" + file + "' '" + bin1 + "'"), 0);
        // srec_cat fills gaps in the range with 0xFF, crops to the range and shifts it to offset
        // 0. The binary must then equal `data` exactly, holes included.
        EXPECT_EQ(Shell("srec_cat '" + file + "' -fill 0xFF " + range + " -crop " + range + " -offset -" +
                        std::to_string(from) + " -o '" + bin2 + "' -binary"),
                  0);
        const std::string s1 = bhtest::ReadFile(bin1), s2 = bhtest::ReadFile(bin2);
        const std::string want(data.begin(), data.end());
        EXPECT_EQ(s2, want);
        // objcopy's image starts at the first record and ends at the last one.
        const size_t lead = static_cast<size_t>(bytes.begin()->first - from);
        EXPECT_EQ(s1, want.substr(lead, static_cast<size_t>(bytes.rbegin()->first - from) + 1 - lead));
    }
}

// A fault on tick 3 of a whole-flash upload on two 16-bit chips. The old file must keep its exact
// content, and no second directory entry whose name contains keep.s19 may remain.
TEST_F(ToolsEndToEnd, UploadFaultsLeaveThePreviousFile) {
    struct Case {
        const char* name;
        std::function<void(ToolsEndToEnd&)> inject;
    };
    const std::vector<Case> cases = {
        {"error byte", [](ToolsEndToEnd& t) { t.api_.fault_error_on_command(1, 17); }},
        {"short reply", [](ToolsEndToEnd& t) { t.api_.fault_short_read(5); }},
        {"cable pulled", [](ToolsEndToEnd& t) { t.api_.fault_cable_disconnected(1); }},
        {"busy forever", [](ToolsEndToEnd& t) { t.api_.fault_busy(-1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(kLayouts[2]);
        Preset();
        const std::string file = dir_.file("keep.s19");
        // A small valid S-record file standing in as the previous upload. The upload is aimed at
        // this file, and its content must survive the fault.
        const std::string old = "S00600004844521B\r\nS30800001000010203E1\r\nS705800000007A\r\n";
        bhtest::WriteFile(file, old);
        const Outcome o = Upload(file, kBase, kBase + layout_.bytes() - 1, [&](int tick) {
            if (tick == 3) c.inject(*this);
        });
        EXPECT_FALSE(o.messages.empty()) << o.label;
        EXPECT_NE(o.label, "Upload Complete");
        EXPECT_EQ(bhtest::ReadFile(file), old);
        // Counts entries whose names contain "keep.s19". Anything beyond the file itself would be
        // a leftover written beside it.
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            files += e.path().filename().string().find("keep.s19") != std::string::npos;
        EXPECT_EQ(files, 1u);
        // Only api_ faults are cleared, since none of these cases use faults_.
        api_.fault_clear();
    }
}

// Only a file that was read (Program, Verify: the image scanned whole) or written
// (Upload: a completed upload) is remembered. An image refused when chosen (a FIFO, a
// file that is no image, a missing file, a link to a device node for root, a file
// without read permission for an ordinary user) leaves "LastFile" naming the image read
// before, and the next dialog opens on that one without a word; a remembered image that
// is refused when a dialog opens is forgotten. A refused upload name (a FIFO, a folder
// that is not there, a read-only file) leaves "LastFileUpload" as it was.
TEST_F(ToolsEndToEnd, OnlyAFileThatWasReadOrWrittenIsRemembered) {
    Open(kLayouts[0]);
    Preset();
    bh::SettingsFile& settings = window_->Settings();
    const std::string good = dir_.file("good.s19"), other = dir_.file("other.s19");
    // Two distinct readable images, so the test can see which one is remembered.
    for (const std::string& image : {good, other})
        bhtest::WriteFile(image, readertest::SRec(3, static_cast<uint32_t>(kBase), {1, 2, 3, 4}) + "\nS70500000000FA\n");
    // Opens Program or Verify by `button`, browses to `file` (none: "") and closes.
    const auto chooseAndClose = [&](QPushButton* button, const std::string& file) {
        sink_.Clear();
        std::string shown;
        modal_.onRun = [&](QDialog& d) {
            auto* program = dynamic_cast<TProgramDialogForm*>(&d);
            auto* verify = dynamic_cast<TVerifyDialogForm*>(&d);
            if (!program && !verify) {
                ADD_FAILURE() << "not an image dialog";
                return 0;
            }
            d.show();  // as the modal run would: Verify scans the remembered file then
            // Read before browsing, so it reflects the remembered setting and not the file chosen
            // below.
            shown = program ? program->Controller().fields.ProgramFromFileEdit
                            : verify->Controller().fields.VerifyFromFileEdit;
            if (!file.empty()) {
                chooser_.nextOpen = file;
                if (program) program->ProgramBrowseButton->click();
                else verify->VerifyBrowseButton->click();
            }
            d.hide();
            return 0;
        };
        // The hook runs during this click, so `shown` is set when the lambda returns it.
        button->click();
        return shown;
    };
    QPushButton* const buttons[] = {window_->ProgramFlashBtn, window_->VerifyBtn};

    const std::string fifo = dir_.file("pipe.s19");
    ASSERT_TRUE(bhtest::MakeFifo(fifo));
    bhtest::WriteFile(dir_.file("notes.s19"), "no records here\n");
    struct Refused {
        std::string path, reason;
    };
    // The expected texts after "Error reading file <path>: " for each refused image.
    std::vector<Refused> refused = {{fifo, "not a regular file"},
                                    {dir_.file("notes.s19"), "not an S-record, Intel HEX or ELF file"},
                                    {dir_.file("gone.s19"), "No such file or directory"}};
    // The device-node case is added only when MakeDeviceNode returns an empty result. The image is
    // then a symlink named .s19 that points at that node.
    if (bhtest::MakeDeviceNode(dir_.file("zero"), bhtest::MemDevice::Zero).empty()) {
        std::filesystem::create_symlink(dir_.file("zero"), dir_.file("zero.s19"));
        refused.push_back({dir_.file("zero.s19"), "not a regular file"});
    }
    // A file with mode 0 is refused only for a non-root user, so the permission case is added only
    // then.
    if (::geteuid() != 0) {  // root reads any file
        bhtest::WriteFile(dir_.file("locked.s19"), bhtest::ReadFile(good));
        ASSERT_EQ(::chmod(dir_.file("locked.s19").c_str(), 0), 0);
        refused.push_back({dir_.file("locked.s19"), "Permission denied"});
    }
    for (QPushButton* button : buttons) {
        SCOPED_TRACE(button->text().toStdString());
        ASSERT_TRUE(button->isEnabled());
        // A readable choice first, so each refused case below has a known image to fall back to.
        chooseAndClose(button, good);
        EXPECT_TRUE(sink_.Texts().empty()) << e2e::Last(sink_.Texts());
        EXPECT_EQ(settings.ReadLastFile(), good);
        for (const Refused& r : refused) {
            SCOPED_TRACE(r.path);
            // A refused file brings exactly one error text, and both the dialog and the setting
            // stay on `good`.
            EXPECT_EQ(chooseAndClose(button, r.path), good);
            EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Error reading file " + r.path + ": " + r.reason});
            EXPECT_EQ(settings.ReadLastFile(), good);
        }
        // A refused choice after a read one: the one read is remembered.
        chooseAndClose(button, other);
        EXPECT_EQ(settings.ReadLastFile(), other);
        // A refused name after `other` was read keeps `other`.
        EXPECT_EQ(chooseAndClose(button, fifo), other);
        EXPECT_EQ(settings.ReadLastFile(), other);
        EXPECT_EQ(chooseAndClose(button, ""), other);
        EXPECT_TRUE(sink_.Texts().empty()) << e2e::Last(sink_.Texts());
        // A remembered name that is refused when the dialog opens (an older version kept
        // any name): shown empty, and not kept.
        ASSERT_TRUE(settings.WriteLastFile(fifo));
        EXPECT_EQ(chooseAndClose(button, ""), "");
        EXPECT_EQ(settings.ReadLastFile(), "");
    }

    // Upload: a completed upload is remembered, a refused name is not.
    const std::string written = dir_.file("upload.s19");
    // 256 bytes are uploaded; a completed upload must be remembered.
    EXPECT_EQ(Upload(written, kBase, kBase + 0xFF).label, "Upload Complete");
    EXPECT_EQ(settings.ReadLastFileUpload(), written);
    const std::string locked = dir_.file("readonly.s19");
    bhtest::WriteFile(locked, "S00600004844521B\r\n");
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    // The resolved directory path, used to build the expected texts for the FIFO and read-only
    // cases.
    const std::string real = std::filesystem::canonical(dir_.path()).string() + "/";
    const std::vector<Refused> names = {
        {fifo, real + "pipe.s19 is not a regular file"},
        {dir_.file("none/upload.s19"), "cannot create a file in " + dir_.file("none") + ": No such file or directory"},
        {locked, real + "readonly.s19 is read-only"}};
    for (const Refused& r : names) {
        SCOPED_TRACE(r.path);
        const Outcome o = Upload(r.path, kBase, kBase + 0xFF);
        EXPECT_EQ(o.label, "Upload Aborted");
        ASSERT_EQ(o.messages.size(), 1u);
        // Each refusal must give exactly one message, starting with "Error opening " and the path.
        EXPECT_EQ(o.messages[0].rfind("Error opening " + r.path + ": ", 0), 0u) << o.messages[0];
        // Every refused name leaves the setting on the last completed upload.
        EXPECT_EQ(settings.ReadLastFileUpload(), written);
    }
    // The FIFO is still a FIFO, so the refused upload did not replace it.
    EXPECT_EQ(bhtest::NodeType(fifo), S_IFIFO);
}

TEST_F(ToolsEndToEnd, FlashIdShowsTheChipsCodesAndAMismatchForAWrongChoice) {
    for (const Layout& l : kLayouts) {
        for (const char* chip : {"TESTLV", "WRONGID"}) {
            SCOPED_TRACE(l.name() + " " + chip);
            Open(l, chip);
            const bool right = std::string(chip) == "TESTLV";
            // The codes in the current number format, one per chip lane.
            const int digits = static_cast<int>(2 * l.bus());
            // With two chips, each answers in its own 16-bit half, so the code appears twice: 0x22
            // * 0x10001 = 0x00220022.
            const int64_t lanes = l.chips == 2 ? 0x10001 : 1;
            const std::string mc = TIOUtils::NumberToString(0x01 * lanes, digits);
            const std::string did = TIOUtils::NumberToString(0x22 * lanes, digits);
            bool shown = false;
            modal_.onRun = [&](QDialog& d) {
                auto& form = dynamic_cast<TReadFlashIDDlg&>(d);
                shown = true;
                EXPECT_EQ(form.windowTitle().toStdString(), "Read Flash ID Codes");
                EXPECT_EQ(form.ManufactorCodeEdit->text().toStdString(), mc);
                EXPECT_EQ(form.FlashDeviceCodeEdit->text().toStdString(), did);
                // The expected manufacturer code equals the one read for both chips, since TESTLV
                // and WRONGID share $01; only the device ID tells them apart.
                EXPECT_EQ(form.ExpectedManIDEdit->text().toStdString(), mc);
                EXPECT_TRUE(form.ManufactorCodeEdit->isReadOnly());
                EXPECT_EQ(form.ResultLabel->text().toStdString(),
                          right ? "The flash IDs match the chosen flash device"
                                : "The flash IDs do not match the chosen flash device");
                // The ID read has finished before the dialog runs, so the sequence timer is idle
                // while the dialog is open.
                EXPECT_FALSE(window_->SequenceTimer->isActive());
                if (!right) Shoot(form, "flashid");
                return 0;
            };
            window_->FlashIDsBtn->click();
            EXPECT_TRUE(shown);
            EXPECT_EQ(sink_.Texts(), std::vector<std::string>{});
            // The chips were left reading their array, and the target stopped.
            char mode[32] = {};
            // The simulated chips at kBase report their mode, checked after the dialog closes.
            faults_.flash_mode(kBase, mode, sizeof mode);
            EXPECT_STREQ(mode, "read");
            EXPECT_EQ(api_.cpu_state(), 0);
        }
    }
}

TEST_F(ToolsEndToEnd, TargetMemoryShowsTheBoardsBytesInEveryUnit) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name());
        Open(l);
        Preset();
        std::vector<uint8_t> bytes(0x300);
        // A pattern that changes at every address over three 256-byte pages starting at
        // kBase+0x100.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 29 + 1);
        Poke(kBase + 0x100, bytes);
        bool shown = false;
        const auto check = [&](QDialog& d) {
            auto& form = dynamic_cast<TReadMemoryDialog&>(d);
            shown = true;
            EXPECT_EQ(form.windowTitle().toStdString(), "Target Memory");
            // The default unit is the bus width.
            QRadioButton* byBus = l.bus() == 1 ? form.DisplayAs8 : l.bus() == 2 ? form.DisplayAs16 : form.DisplayAs32;
            EXPECT_TRUE(byBus->isChecked());
            form.StartingAddressEdit->setText("$00400100");
            form.UpdateDisplayButton->click();
            Shoot(form, "memory");
            for (int unit : {1, 2, 4}) {
                (unit == 1 ? form.DisplayAs8 : unit == 2 ? form.DisplayAs16 : form.DisplayAs32)->click();
                for (int page = 0; page < 2; ++page) {
                    // Page 0 shows kBase+0x100 and page 1 shows kBase+0x200; each page is 16 lines
                    // of 16 bytes.
                    const uint64_t at = kBase + 0x100 + 0x100 * page;
                    const auto board = Peek(at, 256);
                    ASSERT_EQ(form.MemoryListBox->count(), 16);
                    for (int line = 0; line < 16; ++line) {
                        char head[16];
                        std::snprintf(head, sizeof head, "%08X: ", static_cast<unsigned>(at + 16 * line));
                        std::string want = head;
                        // Units of `unit` bytes are printed in address order, separated by spaces.
                        // With unit 2, the first line reads "00400100: 011E ...", since bytes 0
                        // and 1 of the pattern are 0x01 and 0x1E.
                        for (int i = 0; i < 16; i += unit) {
                            if (i) want += ' ';
                            for (int k = 0; k < unit; ++k) {
                                char b[3];
                                std::snprintf(b, sizeof b, "%02X", board[16 * line + i + k]);
                                want += b;
                            }
                        }
                        ASSERT_EQ(form.MemoryListBox->item(line)->text().toStdString(), want) << unit;
                    }
                    // Next moves to page 1 only after page 0 is checked.
                    if (page == 0) form.NextButton->click();
                }
                // Previous returns to page 0, so the next unit again starts at kBase+0x100.
                form.PreviousButton->click();
            }
        };
        modal_.onRun = [&](QDialog& d) {
            check(d);
            return 0;
        };
        window_->TargetMemoryBtn->click();
        EXPECT_TRUE(shown);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{});
    }
}

TEST_F(ToolsEndToEnd, ProtectShowsAndSetsProtectionThatTheChipsEnforce) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name());
        Open(l);
        std::vector<uint8_t> erased(l.bytes(), 0xFF);
        // The flash is erased first, so the later fills fail or succeed only because of
        // protection.
        Poke(kBase, erased);
        std::vector<std::string> before, after;
        modal_.onRun = [&](QDialog& d) {
            auto& form = dynamic_cast<TProtectDialogForm&>(d);
            EXPECT_EQ(form.windowTitle().toStdString(), "Protect Flash Sector(s)");
            for (int i = 0; i < form.ProtectedSectorsListbox->count(); ++i)
                before.push_back(form.ProtectedSectorsListbox->item(i)->text().toStdString());
            EXPECT_TRUE(form.ProtectButton->isEnabled());
            // Protects sectors 2 through 3 via the specific-sectors choice. The list read after
            // the press must name exactly those two.
            form.SpecificSectorsRadio->click();
            form.ProtectFromSectorCombobox->setCurrentText("2");
            form.ProtectToSectorCombobox->setCurrentText("3");
            form.ProtectButton->click();
            for (int i = 0; i < form.ProtectedSectorsListbox->count(); ++i)
                after.push_back(form.ProtectedSectorsListbox->item(i)->text().toStdString());
            Shoot(form, "protect");
            form.CancelButton->click();
            return 0;
        };
        window_->ProtectBtn->click();
        EXPECT_EQ(before, std::vector<std::string>{"(None)"});
        EXPECT_EQ(after, (std::vector<std::string>{"2", "3"}));
        // Protecting asks one question, and the sink must hold exactly the one text below.
        EXPECT_EQ(sink_.Questions().size(), 1u);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"These sectors stay protected after the dialog closes: this "
                                                          "chip's flash.ini command section AMD:TEST has no unprotect "
                                                          "steps, so Program, Erase and Fill fail on them and leave "
                                                          "them as they are."});
        char mode[32] = {};
        faults_.flash_mode(kBase, mode, sizeof mode);
        EXPECT_STREQ(mode, "read");
        // A program of a protected sector now fails; the next sector still takes it.
        const uint64_t sector2 = kBase + 0x1000ull * l.chips;
        const Outcome refused = Fill("$00", "8", sector2 + 0x10, sector2 + 0x1F);
        // The failure label starts with "Address: " and names the protected sector.
        EXPECT_EQ(refused.label.rfind("Address: ", 0), 0u) << refused.label;
        EXPECT_NE(refused.label.find(" Failed to Program: sector 2 is protected"), std::string::npos) << refused.label;
        // The refused fill left the protected bytes erased.
        EXPECT_EQ(Peek(sector2 + 0x10, 16), std::vector<uint8_t>(16, 0xFF));
        // Sector 4 starts 0x4000 bytes per chip in and is not protected, so a fill there completes
        // and programs zeros.
        const uint64_t sector4 = kBase + 0x4000ull * l.chips;
        const Outcome taken = Fill("$00", "8", sector4, sector4 + 0xF);
        EXPECT_EQ(taken.label, "Fill Complete");
        EXPECT_EQ(Peek(sector4, 16), std::vector<uint8_t>(16, 0x00));
    }
}

}  // namespace
