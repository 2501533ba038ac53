#pragma once
// The set-up the operation dialog tests share: a fake clock and a recording message
// sink installed for the test, a temporary folder for the test's flash.ini, the
// recording link, and ticking a dialog until it is idle.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "files/LargeIniFile.h"
#include "files/SectorTable.h"
#include "frame_doubles.h"
#include "operations/OperationFrame.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "test_support.h"

namespace bhtest::ops {

struct OperationFixture : ::testing::Test {
    bh::FakeClock clock;
    bh::ScopedClock scopedClock{clock};
    bh::RecordingSink sink;
    bh::ScopedMessageSink scopedSink{sink};
    bhtest::TempDir dir;
    std::unique_ptr<TLargeIniFile> ini;
    FakeLink link;

    // Writes `text` as flash.ini in the folder and opens it as `ini`.
    void LoadFlashIni(const std::string& text) {
        bhtest::WriteFile(dir.file("flash.ini"), text);
        ini = std::make_unique<TLargeIniFile>(dir.file("flash.ini"));
    }

    // The setters of one 8-bit chip of the flash.ini section [CHIP] (commands in
    // [AMD:LV8/16]) at `base`, CPU type 0, 8 address digits, with its sector table.
    void ConfigureChip(TOperationFrame& d, uint8_t& busy, uint64_t base, uint64_t end) {
        d.SetBusyFlag(&busy);
        d.SetCpuType(0);
        d.SetFlashIniFile(ini.get());
        d.SetFlashType("CHIP");
        d.SetFlashCommandType("AMD:LV8/16");
        d.SetFlashVendor("AMD");
        d.SetFlashWidth(8);
        d.SetFlashChipsPerSector(1);
        d.SetFlashStartAddress(base);
        d.SetFlashRange(bh::FlashRange{base, end - 1, end <= base});
        d.SetAddressDisplayWidth(8);
        d.SetFileType(".s19");
        d.SetSectorTable(bh::BuildSectorTable(*ini, "CHIP", 1, base, 0xFFFFFFFFull));
    }

    // Ticks `d` with the link's error and status until it is idle or `maxTicks` ticks
    // have run; the clock moves `stepMs` before each tick, `each` runs after it.
    int RunTicks(TOperationFrame& d, uint64_t stepMs, int maxTicks, const std::function<void()>& each = nullptr) {
        int ticks = 0;
        while (d.InProgress() && ticks < maxTicks) {
            clock.Advance(stepMs);
            d.ProcessSequence(link.error, link.status);
            ++ticks;
            if (each) each();
        }
        return ticks;
    }
};

}  // namespace bhtest::ops
