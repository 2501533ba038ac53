// The ends of the address space through the real window on the simulated board, the
// flash and RAM compared byte for byte before and after:
//  - a flash that ends at $FFFFFFFF (and a 64-bit flash at the top of its CPU's address
//    space): Program, Verify, Fill, Upload, Checksum, Blank Check and Erase reach its
//    last byte; Verify compares a block starting at that byte, in any order;
//  - an image byte one past the flash: Verify refuses it as Program does, before
//    anything is compared;
//  - a Target RAM start whose run area would pass the top of the address space is
//    refused before anything is written, and nothing lands at $00000000.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "board_log.h"
#include "e2e_window_fixture.h"
#include "fill_driver.h"

namespace {

using e2e::Last;

// The chip of the sample boards (Am29LV160DB, 16-bit): 2 MB in 35 sectors, the last
// one 64 KB.
std::string FlashSection(const std::string& base) {
    return "[Flash]\nBase=" + base +
           "\nFamily=AMD\nChips=1\nChipWidth=16\nSectorCount=35\nSectorSize=$10000\nSectorSize1=$4000\n"
           "SectorSize2=$2000\nSectorSize4=$8000\nSectorSize5=$10000\nManufacturerId=$01\nDeviceId=$2249\n";
}

constexpr uint64_t kFlashBytes = 0x200000;
constexpr uint64_t kLastSector = 0x10000;

// A flash at the top of the address space: a CPU32 board decoding all 32 address bits,
// or a MIPS64 board with 64-bit addresses.
struct TopBoard {
    const char* name;
    uint64_t top;  // the highest address of the CPU: the flash's last byte
    std::string text;
    e2e::Choice choice;
    bool elf64;  // images as 64-bit ELF files (S-records hold no 64-bit address)
};

TopBoard Cpu32Top() {
    return {"CPU32, flash ending at $FFFFFFFF", 0xFFFFFFFFull,
            "[Board]\nName=top flash 32\nDriverVersion=40\nInterfaceType=$02\n"
            "[Cpu]\nFamily=CPU32\nCpuType=0\nAddressBits=32\nByteOrder=Big\n"
            "[Ram]\nBase=$00200000\nSize=$40000\n[RamSimRegisters]\nBase=$00FFF000\nSize=$1000\n" +
                FlashSection("$FFE00000"),
            {"Motorola", "CPU32", "AMD", "Am29LV160DB", 16, "$FFE00000", "$00200000", "BIG"}, false};
}

TopBoard Mips64Top() {
    return {"MIPS64, flash ending at $FFFFFFFFFFFFFFFF", ~0ull,
            "[Board]\nName=top flash 64\nDriverVersion=40\n"
            "[Cpu]\nFamily=MIPS64\nCpuType=94\nAddressBits=64\nByteOrder=Big\n"
            "[Ram]\nBase=$00000000A0000000\nSize=$10000\n" +
                FlashSection("$FFFFFFFFFFE00000"),
            {"MIPS", "MIPS64_5K", "AMD", "Am29LV160DB", 16, "$FFFFFFFFFFE00000", "$00000000A0000000", "BIG"}, true};
}

class AddressTopEndToEnd : public e2e::WindowEndToEnd {
protected:
    void SetUp() override {
        SetUpWindowTest(
            [](const std::string& name) {
                return name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs") || name.ends_with(".kvr");
            },
            DISPLAY_AS_DOLLAR);
    }

    // The window on a freshly powered board described by `text`, with `choice` made.
    void OpenBoard(const std::string& text, const e2e::Choice& choice) {
        window_.reset();
        ASSERT_NO_FATAL_FAILURE(StartWindow());
        ASSERT_EQ(api_.configure_text(text.c_str()), 0) << LastSimError();
        ASSERT_NO_FATAL_FAILURE(Choose(choice));
        sink_.Clear();
    }

    void OpenTop(const TopBoard& b) {
        ASSERT_NO_FATAL_FAILURE(OpenBoard(b.text, b.choice));
        const bh::MainState& s = window_->State();
        ASSERT_EQ(s.sectors.range.last, b.top);
        ASSERT_FALSE(s.sectors.range.empty);
        // The whole flash erased, with a few bytes of old contents far from the top.
        Poke(b.top - kFlashBytes + 1, std::vector<uint8_t>(kFlashBytes, 0xFF));
        Poke(b.top - kFlashBytes + 0x100, island_);
    }

    // The last 128 KB of the flash (the last two sectors) and the old bytes far below.
    struct Snapshot {
        std::vector<uint8_t> top, island;
    };
    Snapshot Take(uint64_t top) {
        return {Peek(top - 2 * kLastSector + 1, 2 * kLastSector), Peek(top - kFlashBytes + 0x100, island_.size())};
    }
    // The flash holds `before` changed only by `bytes` (address -> byte).
    void ExpectOnly(uint64_t top, const Snapshot& before, const std::map<uint64_t, uint8_t>& bytes) {
        const uint64_t from = top - 2 * kLastSector + 1;
        std::vector<uint8_t> want = before.top;
        for (const auto& [a, v] : bytes) want[a - from] = v;
        const Snapshot now = Take(top);
        size_t wrong = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if (now.top[i] != want[i] && wrong++ < 4)
                ADD_FAILURE() << "at " << std::hex << from + i << ": " << int(now.top[i]) << " wanted " << int(want[i]);
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(now.island, before.island);
    }

    std::string Address(uint64_t a) const {
        return TIOUtils::NumberToString(static_cast<int64_t>(a), window_->State().AddressDigits());
    }

    // Upload of [from, to] into `file` through the dialog.
    Outcome Upload(const std::string& file, uint64_t from, uint64_t to) {
        return RunOperation(
            window_->UploadFlashBtn,
            [&](QDialog& d) {
                auto& form = dynamic_cast<TUploadFlashForm&>(d);
                chooser_.nextSave = file;
                form.ProgramBrowseButton->click();
                form.StartUploadAtEdit->setText(QString::fromStdString(Address(from)));
                form.EndUploadAtEdit->setText(QString::fromStdString(Address(to)));
                form.UploadButton->click();
            },
            {});
    }

    const std::vector<uint8_t> island_{0x12, 0x34, 0x56, 0x78};
};

// Program and Verify reach the flash's last byte: a record at that byte alone, records
// out of order, a run ending there cut into 1 KB blocks. The flash then holds the image
// and nothing else changed; Verify matches, and finds the top byte changed behind the
// program's back.
TEST_F(AddressTopEndToEnd, ProgramAndVerifyReachTheLastByteOfTheAddressSpace) {
    for (const TopBoard& b : {Cpu32Top(), Mips64Top()}) {
        SCOPED_TRACE(b.name);
        ASSERT_NO_FATAL_FAILURE(OpenTop(b));
        const uint64_t top = b.top;
        struct Shape {
            const char* name;
            std::map<uint64_t, uint8_t> bytes;
            size_t records = 0;  // S-records written top first, the rest after it
        };
        std::vector<Shape> shapes;
        shapes.push_back({"the top byte alone", {{top, 0x3C}}});
        {
            Shape s{"records out of order", {{top, 0xA5}}};
            for (uint64_t i = 0; i < 16; ++i) s.bytes[top - kLastSector + 1 + i] = static_cast<uint8_t>(0x10 + i);
            shapes.push_back(s);
        }
        {
            Shape s{"a run to the top in 1 KB blocks", {}};
            for (uint64_t i = 0; i <= 0x400; ++i) s.bytes[top - 0x400 + i] = static_cast<uint8_t>(i * 7 + 1);
            shapes.push_back(s);
        }
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(shape.name);
            Poke(top - 2 * kLastSector + 1, std::vector<uint8_t>(2 * kLastSector, 0xFF));
            std::string image;
            if (b.elf64 || shape.bytes.size() > 16) {
                image = WriteImage(shape.bytes, b.elf64 ? "top.elf" : "top.s19", b.elf64);
            } else {
                // The top byte's record first, the others after it.
                std::vector<std::string> lines;
                for (auto it = shape.bytes.rbegin(); it != shape.bytes.rend(); ++it)
                    lines.push_back(readertest::SRec(3, static_cast<uint32_t>(it->first), {it->second}));
                lines.push_back("S70500000000FA");
                bhtest::WriteFile(dir_.file("top.s19"), readertest::Lines(lines));
                image = "top.s19";
            }
            const Snapshot before = Take(top);
            const Outcome p = Program(image, false);
            EXPECT_EQ(p.label, "Program/Verify Complete") << Last(p.messages);
            ExpectOnly(top, before, shape.bytes);

            const Outcome v = Verify(image);
            EXPECT_EQ(v.label, "Flash Content Matches File") << Last(v.messages);
            const uint8_t was = Peek(top, 1)[0];
            Poke(top, {static_cast<uint8_t>(was ^ 0x81)});
            const Outcome bad = Verify(image);
            EXPECT_NE(bad.label, "Flash Content Matches File");
            EXPECT_NE(bad.label.find(Address(top)), std::string::npos) << bad.label << " " << Last(bad.messages);
            Poke(top, {was});
        }
    }
}

// Fill, Upload (S-records: 32-bit only), Checksum, Blank Check and Erase of a range or
// sector that ends at the top byte.
TEST_F(AddressTopEndToEnd, FillUploadChecksumBlankCheckAndEraseReachTheLastByte) {
    for (const TopBoard& b : {Cpu32Top(), Mips64Top()}) {
        SCOPED_TRACE(b.name);
        ASSERT_NO_FATAL_FAILURE(OpenTop(b));
        const uint64_t top = b.top;
        const uint32_t lastSector = static_cast<uint32_t>(window_->State().sectors.Count());

        // Fill of the last 256 bytes.
        Snapshot before = Take(top);
        const bhtest::FillOutcome f =
            bhtest::FillThroughWindow(*window_, modal_, clock_, sink_, "$5A", "8", top - 0xFF, top);
        EXPECT_EQ(f.label, "Fill Complete") << Last(f.messages);
        std::map<uint64_t, uint8_t> filled;
        for (uint64_t i = 0; i < 0x100; ++i) filled[top - 0xFF + i] = 0x5A;
        ExpectOnly(top, before, filled);

        // Upload of a range up to the top byte: the file holds the flash's bytes.
        if (top == 0xFFFFFFFFull) {
            Poke(top, {0x33});
            const Outcome u = Upload(dir_.file("top_up.s19"), top - 0x1FF, top);
            EXPECT_EQ(u.label, "Upload Complete") << Last(u.messages);
            const auto up = e2e::ImageBytes(dir_.file("top_up.s19"));
            std::map<uint64_t, uint8_t> want = filled;
            want[top] = 0x33;
            EXPECT_EQ(up, want);
            Poke(top, {0x5A});
        }

        // Checksum of the last sector.
        const std::vector<uint8_t> sector = Peek(top - kLastSector + 1, kLastSector);
        uint32_t sum = 0;
        for (uint8_t v : sector) sum += v;
        char text[64];
        std::snprintf(text, sizeof text, "Check Sum = %08X", sum);
        Outcome o = Scan(window_->ChecksumBtn, static_cast<int>(lastSector), static_cast<int>(lastSector));
        EXPECT_EQ(o.label, text) << Last(o.messages);

        // Erase of the last sector: blank to its last byte, the sector before untouched.
        before = Take(top);
        o = Scan(window_->EraseFlashBtn, static_cast<int>(lastSector), static_cast<int>(lastSector));
        EXPECT_EQ(o.label, "Erasure of Sector " + std::to_string(lastSector) + " Complete") << Last(o.messages);
        std::map<uint64_t, uint8_t> erased;
        for (uint64_t i = 0; i < kLastSector; ++i) erased[top - i] = 0xFF;
        ExpectOnly(top, before, erased);
        o = Scan(window_->BlankCheckBtn, static_cast<int>(lastSector), static_cast<int>(lastSector));
        EXPECT_EQ(o.label, "Blank Check Passed") << Last(o.messages);

        // A blank check finds a byte programmed at the top.
        Poke(top, {0x00});
        o = Scan(window_->BlankCheckBtn, static_cast<int>(lastSector), static_cast<int>(lastSector));
        EXPECT_TRUE(o.label.starts_with("Blank Check Failed At : $")) << o.label << " " << Last(o.messages);
        EXPECT_TRUE(o.label.ends_with("FFFFFFFF Expected : FF  Actual : 00")) << o.label;
    }
}

// On the sample board (flash $000000-$1FFFFF), an image with a byte one past the flash is
// refused by Verify as by Program, with the same message, before anything is compared or
// written; the flash is as it was.
TEST_F(AddressTopEndToEnd, AnImageByteOnePastTheFlashIsRefusedByVerifyAsByProgram) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed("board.ini"));
    struct Case {
        const char* name;
        std::map<uint64_t, uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        Case c{"a record of its own one past the flash", {}};
        for (uint64_t i = 0; i < 16; ++i) c.bytes[0x1FFFF0 + i] = static_cast<uint8_t>(i);
        c.bytes[0x200000] = 0x77;
        cases.push_back(c);
    }
    {
        Case c{"a record ending one past the flash", {}};
        for (uint64_t i = 0; i < 9; ++i) c.bytes[0x1FFFF8 + i] = static_cast<uint8_t>(0x40 + i);
        cases.push_back(c);
    }
    const std::vector<uint8_t> old(0x100, 0x5E);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Poke(0x1FFF00, old);
        const std::vector<uint8_t> flash = Peek(0x1F0000, 0x10000);
        const std::string image = WriteImage(c.bytes, "past.s19", false);
        const std::string want = Address(c.bytes.begin()->first) + " - " + Address(c.bytes.rbegin()->first) +
                                 " is not within flash address range " + Address(0) + " - " + Address(0x1FFFFF);

        const int jobs = faults_.routine_jobs();
        const Outcome v = Verify(image);
        EXPECT_EQ(v.messages, std::vector<std::string>{want});
        EXPECT_NE(v.label, "Flash Content Matches File");
        EXPECT_EQ(faults_.routine_jobs(), jobs + 1) << "only the set-up's self-test ran";

        const Outcome p = Program(image, false);
        EXPECT_EQ(p.messages, std::vector<std::string>{want});
        EXPECT_NE(p.label, "Program/Verify Complete");
        EXPECT_EQ(Peek(0x1F0000, flash.size()), flash);
    }
}

// A Target RAM start whose run area would pass the top of the address space: refused
// with the message by the set-up of every operation, before anything is written; the
// RAM at $00000000 (where such writes would wrap to) and the top RAM stay as they were.
// A start whose run area fits below the top still programs.
TEST_F(AddressTopEndToEnd, ARamStartWhoseRunAreaPassesTheTopIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::string board;  // a sample board file, or the text of one
        e2e::Choice choice;
        uint64_t topRam;    // the RAM at the top of the address space
        uint64_t topRamSize;
        const char* refused;
        int64_t area;       // the bytes the runs use from the start
        const char* fits;   // a start that works, or none
    };
    const std::string topRamBoard =
        "[Board]\nName=top RAM\nDriverVersion=40\nInterfaceType=$02\n"
        "[Cpu]\nFamily=CPU32\nCpuType=0\nAddressBits=32\nByteOrder=Big\n"
        "[Ram]\nBase=$00000000\nSize=$10000\n[RamWork]\nBase=$00200000\nSize=$40000\n"
        "[RamSimRegisters]\nBase=$00FFF000\nSize=$1000\n[RamTop]\nBase=$FFFFFF00\nSize=$100\n" +
        FlashSection("$00400000");
    const e2e::Choice cpu32{"Motorola", "CPU32", "AMD", "Am29LV160DB", 16, "$00400000", "$00200000", "BIG"};
    const Case cases[] = {
        {"MPC8540 boot page, half way", "board_mpc8540.ini", {}, 0xFFFFF000, 0x1000, "$FFFFF800", 0x8F4, "$FFFFF000"},
        {"MPC8540 boot page, last KB", "board_mpc8540.ini", {}, 0xFFFFF000, 0x1000, "$FFFFFC00", 0x8F4, nullptr},
        {"256 bytes of RAM at the top", topRamBoard, cpu32, 0xFFFFFF00, 0x100, "$FFFFFF00", 0x800, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.board.ends_with(".ini")) {
            ASSERT_NO_FATAL_FAILURE(OpenDescribed(c.board));
        } else {
            ASSERT_NO_FATAL_FAILURE(OpenBoard(c.board, c.choice));
        }
        bh::MainState& s = window_->State();
        std::vector<uint8_t> low(0x1000), high(c.topRamSize);
        for (size_t i = 0; i < low.size(); ++i) low[i] = static_cast<uint8_t>(i * 5 + 3);
        for (size_t i = 0; i < high.size(); ++i) high[i] = static_cast<uint8_t>(i * 3 + 1);
        Poke(0, low);
        Poke(c.topRam, high);

        s.form.TargetRamStartEdit = c.refused;
        window_->ShowState();
        const std::string want = std::string("Target RAM Starts at ") + c.refused +
                                 " leaves too little room below the top of the address space: the runs use " +
                                 TIOUtils::NumberToString(c.area, 0) + " bytes of RAM from the start, which would pass " +
                                 Address(0xFFFFFFFF) + ". Nothing was written to the target";
        api_.log_enable(1);
        api_.log_clear();
        for (QPushButton* button : {window_->ProgramFlashBtn, window_->EraseFlashBtn, window_->ChecksumBtn}) {
            sink_.Clear();
            bool shown = false;
            modal_.onRun = [&](QDialog&) {
                shown = true;
                return 0;
            };
            button->click();
            EXPECT_FALSE(shown);
            EXPECT_EQ(sink_.Texts(), std::vector<std::string>{want});
        }
        // Nothing but the link's own open and close reached the board.
        for (const std::vector<uint8_t>& packet : bhtest::BoardLog(api_)) {
            ASSERT_GE(packet.size(), 2u);
            EXPECT_TRUE(packet[1] == 0xF0 || packet[1] == 0x1C) << std::hex << int(packet[1]);
        }
        api_.log_enable(0);
        EXPECT_EQ(Peek(0, low.size()), low);
        EXPECT_EQ(Peek(c.topRam, high.size()), high);

        if (c.fits) {
            s.form.TargetRamStartEdit = c.fits;
            window_->ShowState();
            const Outcome p = Program(WriteRunImage(s.sectors.range.first + 0x100, 0x800), true);
            EXPECT_EQ(p.label, "Program/Verify Complete") << Last(p.messages);
            EXPECT_EQ(Peek(0, low.size()), low);
        }
    }
}

}  // namespace
