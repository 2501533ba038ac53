// What the link tells its callers about the target behind it: the state epoch that
// moves whenever the CPU's registers or run state may have changed, and a reply taken
// over from a command that went to the library outside the link.
#include <functional>
#include <string>

#include "link_fixture.h"

using namespace linktest;

namespace {

// Each case starts from a fresh library, a rebind that also returns to the first CPU of the chain,
// and 32-bit registers, so it measures its own call alone. Reads, memory writes and plain polls
// keep the epoch; register writes, run control, connection changes and error replies move it.
TEST_F(LinkTest, TargetStateEpochMovesOnlyWhenTheTargetMayHaveChanged) {
    const uint8_t data[4] = {1, 2, 3, 4};
    const uint32_t value = 7;
    const uint32_t chain[1] = {0};
    struct Case {
        const char* name;
        std::function<void()> call;
        bool moves;
    };
    const Case cases[] = {
        {"status poll", [&] { link.VerifyConnection(); }, false},
        {"version", [&] { link.GetVersion(); }, false},
        {"status mask", [&] { link.GetStatusMask(); }, false},
        {"register read", [&] { link.ReadRegister(0, 18); link.WaitForCommAndReport(); }, false},
        {"register value", [&] { link.ReadRegisterValue(5); }, false},
        {"memory read", [&] { link.ReadMemory(0x1000, 4, 4); link.WaitForCommAndReport(); }, false},
        {"memory write", [&] { link.WriteMemory(0x1000, 4, 0, 4, data); link.WaitForCommAndReport(); }, false},
        {"big memory write", [&] { link.WriteBigMemory(0x1000, 4, 0, 0, 4, data); }, false},
        {"big memory read", [&] { link.ReadBigMemory(0x1000, 4, 0, 4); }, false},
        {"RAM scrub", [&] { link.ScrubTargetRam(0x1000, 0, 16, 4); }, false},
        {"register write", [&] { link.WriteRegister(15, 4, 1, &value); }, true},
        {"run from PC", [&] { link.RunTargetFromPC(); }, true},
        {"run from an address", [&] { link.RunTargetFromAddress(0x1000); }, true},
        {"stop", [&] { link.StopTarget(); }, true},
        {"reset and run", [&] { link.ResetAndRunTarget(); }, true},
        {"reset and halt", [&] { link.ResetAndHaltTarget(); }, true},
        {"single step", [&] { link.SingleStep(); }, true},
        {"initialise", [&] { link.InitializeTarget(1, 0); }, true},
        {"initialise the chain", [&] { link.InitializeTargetChain(1, 1, chain); }, true},
        {"target-specific", [&] { link.TargetSpecific(4, data); }, true},
        {"open", [&] { link.OpenConnection(); }, true},
        {"close", [&] { link.CloseConnection(); }, true},
        {"unbind", [&] { link.DisconnectFromDll(); }, true},
        {"bind again", [&] { link.ReconnectToDll(); }, true},
        {"adopted reply", [&] { link.AdoptReply(link.ReplyBuffer); }, true},
        {"another CPU of the chain", [&] { link.SetTargetIndex(2); }, true},
        {"the same CPU of the chain", [&] { link.SetTargetIndex(0); }, false},
        {"64-bit registers", [&] { link.SetCpuSize(64); }, true},
        {"the same register width", [&] { link.SetCpuSize(32); }, false},
        {"refused command", [&] { link.WriteRegister(0, 3, 1, &value); }, true},
        {"reply with an error", [&] {
             // Error code 17 in a reply makes the command a failure, and the epoch moves as it
             // does on a state change.
             ReplyWith(4, 17);
             link.ReadMemory(0x1000, 4, 4);
             link.WaitForCommAndReport();
         }, true},
        {"unclean register value", [&] {
             ReplyWith(6, 0);
             link.ReadRegisterValue(5);
         }, true},
        {"poll that finds the CPU in reset", [&] {
             // A poll whose reply finds the CPU in reset, or the cable pulled, moves the epoch,
             // though an ordinary poll does not.
             ReplyWith(1, 0);
             link.VerifyConnection();
         }, true},
        {"poll with the cable pulled", [&] {
             ReplyWith(0x10, 0);
             link.VerifyConnection();
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibrary::Reset();
        ASSERT_TRUE(link.ReconnectToDll());  // also the first CPU of the chain again
        // Index 0 and 32 bits are the starting values, so setting them again is no change and
        // keeps the epoch, while index 2 and 64 bits move it.
        link.SetCpuSize(32);
        // Only whether the epoch changed is checked, not by how much.
        const uint64_t before = link.TargetStateEpoch();
        c.call();
        EXPECT_EQ(link.TargetStateEpoch() != before, c.moves);
    }
}

TEST_F(LinkTest, AdoptedReplyIsTheLastReplyAndEndsAnEarlierRefusal) {
    // A refused command leaves a reply that no reader takes for success.
    const uint32_t value = 1;
    // The register write is refused; both the call and the wait that follows report failure.
    EXPECT_FALSE(link.WriteRegister(0, 3, 1, &value));
    EXPECT_FALSE(link.WaitForCommAndReport());
    sink.Clear();

    // A hand-built reply: echo 0xE0, byte 2 of 4, error byte 0 and data 0x77 at byte 4. Its last
    // byte is set so the comparison shows the whole buffer is taken over.
    TParallelBuffer reply{};
    reply[1] = 0xE0;
    reply[2] = 4;
    reply[3] = 0;
    reply[4] = 0x77;
    reply[PARALLEL_BUFFER_SIZE - 1] = 0x3C;
    link.AdoptReply(reply);
    EXPECT_EQ(link.ReplyBuffer, reply);
    // The adopted reply replaces the refusal, so the wait now succeeds and ReplyData reads from
    // it.
    EXPECT_TRUE(link.WaitForCommAndReport());
    uint8_t out[4] = {};
    EXPECT_EQ(link.ReplyData(out, 1), 1u);
    EXPECT_EQ(out[0], 0x77);
    EXPECT_EQ(sink.Count(), 0u);

    // The adopted reply is judged like any other.
    reply[3] = 17;
    link.AdoptReply(reply);
    EXPECT_FALSE(link.WaitForCommAndReport());
    EXPECT_EQ(sink.Last(), "Target Communications Error: Bus Error");
}

}  // namespace
