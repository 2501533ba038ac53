// The run area: the bytes from the target RAM start that the set-up and the runs write,
// and the refusal of a start whose area would pass the top of the address space.
#include <gtest/gtest.h>

#include <string>

#include "files/IOUtil.h"
#include "target/RoutineLimits.h"

namespace {

TEST(RunArea, TheAreaCoversEveryPlaceTheRunsWrite) {
    struct Case {
        const char* name;
        uint32_t ramSize;
        uint32_t stack;
        int32_t cpuType;
        const char* commands;
        uint32_t area;
    };
    const Case cases[] = {
        {"1 KB runs: the RAM test's 2 KB", 4096, 0, 0, "AMD:LV8/16", 0x800},
        {"4 KB runs", 0x2000, 0, 0, "AMD:LV8/16", 0x1400},
        {"LPC21xx 4 KB copies and their stack", 0x1480, bh::kLpcIapStackBytes, 34, "LPC21XX", 0x1480},
        {"LPC21xx 1 KB copies and their stack", 4096, bh::kLpcIapStackBytes, 34, "LPC21XX", 0x880},
        {"MPC8540 stopping stubs", 4096, 0, bh::kMpc8540CpuType, "AMD:LV8/16", 0x8F4},
        {"MPC8540 with 4 KB runs", 0x2000, 0, bh::kMpc8540CpuType, "AMD:LV8/16", 0x1400},
        {"MPC5554 driver images", 4096, 0, 98, "FREESCALE:MPC5554", 0x1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bh::RunAreaBytes(bh::RunRamBytes(c.ramSize, c.stack), c.cpuType, c.commands), c.area);
    }
}

TEST(RunArea, AStartWhoseAreaPassesTheTopIsRefused) {
    const DISPLAY_AS_TYPE shown = TIOUtils::DisplayHexAs();
    TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
    struct Case {
        uint64_t start;
        uint32_t area;
        uint64_t max;
        bool refused;
    };
    const Case cases[] = {
        {0xFFFFF000, 0x8F4, 0xFFFFFFFF, false},
        {0xFFFFF70C, 0x8F4, 0xFFFFFFFF, false},  // ends on the last byte
        {0xFFFFF70D, 0x8F4, 0xFFFFFFFF, true},   // one byte past it
        {0xFFFFF800, 0x8F4, 0xFFFFFFFF, true},
        {0xFFFFFF00, 0x800, 0xFFFFFFFF, true},
        {0xFFFFF800, 0x800, 0xFFFFFFFF, false},
        {0xFFFFFFFFFFFFF800ull, 0x800, ~0ull, false},
        {0xFFFFFFFFFFFFFC00ull, 0x800, ~0ull, true},
        {0x100000000ull, 0x800, 0xFFFFFFFF, true},  // a start the CPU does not have
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start));
        const std::string text = bh::RunAreaPastTopText("$X", c.start, c.area, c.max, 8);
        EXPECT_EQ(!text.empty(), c.refused) << text;
    }
    EXPECT_EQ(bh::RunAreaPastTopText("$FFFFF800", 0xFFFFF800, 0x8F4, 0xFFFFFFFF, 8),
              "Target RAM Starts at $FFFFF800 leaves too little room below the top of the address space: the runs use "
              "$8F4 bytes of RAM from the start, which would pass $FFFFFFFF. Nothing was written to the target");
    TIOUtils::SetDisplayHexAs(shown);
}

}  // namespace
