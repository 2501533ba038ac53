// The TLB Entries page's read-back on a recording link: the entries valid in the
// target, their copy into the entries to set, and the XScale monitor address edit.
#include <gtest/gtest.h>

#include "app/CpuSelect.h"
#include "app/TlbReadBack.h"
#include "app_fixtures.h"
#include "setup_fakelink.h"
#include "target/Probe.h"

namespace bhtest {
namespace {

class TlbReadBackTest : public AppTest {
protected:
    void SetUp() override {
        CopySampleFiles();
        ASSERT_EQ(bh::StartUp(s_, Dir(), binder_).result, bh::StartupResult::Ok);
        // An ARM11 whose TLB holds valid entries at indexes 0 and 5.
        link_.respond = [this](const Bytes& p, uint8_t* reply) {
            if (p[1] == 0x31 && (p[2] << 8 | p[3]) == 121) index_ = p[8];
            if (p[1] != 0x30) return;
            const int reg = p[2] << 8 | p[3];
            uint32_t v = 0;
            if (reg == 123) v = 0x1000u * index_;
            if (reg == 124) v = (index_ == 0 || index_ == 5) ? 0x00000C01u : 0x00000C00u;
            if (reg == 125) v = 0xA0000000u + index_;
            reply[4] = 4;
            for (int i = 0; i < 4; ++i) reply[5 + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        };
    }
    FakeLink link_;
    TFlashProbe probe_;
    bh::MainState s_;
    int index_ = 0;
};

TEST_F(TlbReadBackTest, ValidEntriesAreReadAndCopiedIntoTheEntriesToSet) {
    ASSERT_TRUE(bh::CPUOutlineClick(s_, link_.comm, "Arm", "ARM1136"));
    bh::AddCurrentTlbEntries(s_);
    EXPECT_EQ(sink_.Last(), "No current TLB entries to add. Please update the TLB Entries list and try again.");
    EXPECT_TRUE(s_.TlbEntries.empty());

    ASSERT_TRUE(bh::ReadCurrentTlbEntries(s_, link_.comm, probe_)) << sink_.Last();
    ASSERT_EQ(s_.CurrentTlbCount, 2);
    EXPECT_EQ(s_.tlb_current_grid[0], (std::vector<std::string>{"0", "0x0000", "0x0", "0x0C01", "0xA0000000"}));
    EXPECT_EQ(s_.tlb_current_grid[1], (std::vector<std::string>{"5", "0x5000", "0x0", "0x0C01", "0xA0000005"}));
    EXPECT_EQ(link_.Of(0x31).size(), 64u);
    EXPECT_EQ(link_.Codes().back(), 0x1C);  // closed

    s_.TlbEntries.resize(7);  // the copy replaces, it does not append
    bh::AddCurrentTlbEntries(s_);
    ASSERT_EQ(s_.TlbEntries.size(), 2u);
    EXPECT_EQ(s_.TlbEntries[1][0], 5);
    EXPECT_EQ(s_.TlbEntries[1][4], static_cast<int32_t>(0xA0000005u));
    EXPECT_EQ(s_.tlb_set_grid[1][1], "0x5000");
}

TEST_F(TlbReadBackTest, AFailedReadKeepsTheCountAndClosesTheConnection) {
    ASSERT_TRUE(bh::CPUOutlineClick(s_, link_.comm, "Arm", "ARM1136"));
    link_.respond = [](const Bytes& p, uint8_t* reply) {
        if (p[1] == 0x31 && p[8] == 3) reply[3] = 17;  // bus error at index 3
        if (p[1] == 0x30) reply[4] = 4;
    };
    EXPECT_FALSE(bh::ReadCurrentTlbEntries(s_, link_.comm, probe_));
    EXPECT_EQ(s_.CurrentTlbCount, 0);
    EXPECT_EQ(link_.Codes().back(), 0x1C);

    // A CPU without a TLB to read: nothing but the interface, reset and close.
    ASSERT_TRUE(bh::CPUOutlineClick(s_, link_.comm, "Motorola", "CPU32"));
    link_.packets.clear();
    EXPECT_TRUE(bh::ReadCurrentTlbEntries(s_, link_.comm, probe_));
    EXPECT_EQ(link_.Codes(), (std::vector<uint8_t>{0xF0, 0x10, 0x24, 0x1C}));
}

// Whatever step fails (interface, reset, index write, entry read), the read ends with
// one message, the link's own, and the connection closed.
TEST_F(TlbReadBackTest, AFailedStepShowsOneMessage) {
    ASSERT_TRUE(bh::CPUOutlineClick(s_, link_.comm, "Arm", "ARM1136"));
    for (const uint8_t code : {uint8_t{0x10}, uint8_t{0x24}, uint8_t{0x31}, uint8_t{0x30}}) {
        SCOPED_TRACE(static_cast<int>(code));
        link_.packets.clear();
        link_.respond = [code](const Bytes& p, uint8_t* reply) {
            if (p[1] == 0x30) reply[4] = 4;
            if (p[1] == code) reply[3] = 17;  // bus error
        };
        sink_.Clear();
        EXPECT_FALSE(bh::ReadCurrentTlbEntries(s_, link_.comm, probe_));
        EXPECT_EQ(sink_.Count(), 1u) << sink_.Last();
        EXPECT_EQ(link_.Codes().back(), 0x1C);
    }
}

TEST_F(TlbReadBackTest, MonitorAddressEdit) {
    s_.form.edMiniIcache = "$401000";
    EXPECT_TRUE(bh::MiniIcacheExit(s_));
    EXPECT_EQ(s_.target.XmonAddress, 0x401000);
    s_.form.edMiniIcache = "$4010G0";
    EXPECT_FALSE(bh::MiniIcacheExit(s_));
    EXPECT_EQ(sink_.Last(), "$4010G0 is not a valid number. Entry Ignored");
    EXPECT_EQ(s_.target.XmonAddress, 0x401000);
}

}  // namespace
}  // namespace bhtest
