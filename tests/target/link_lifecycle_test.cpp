// Binding, opening and closing, waiting on and judging replies, reply data, texts,
// and the packets the link refuses to send.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link_fixture.h"

using namespace linktest;

// ---------------------------------------------------------------------------
// Binding

TEST_F(LinkTest, InterfaceCodesDecode) {
    // Each row pairs an interface code with the connection type and port name that ConnectToDll is
    // expected to derive from it. The rows show that both $20-$2F and $30-$3F map to USB, with the
    // low nibble as the port number, so $2F and $3F both expect "USB15". Ethernet $40 takes its
    // port name from the port argument "1000".
    struct Case {
        uint8_t code;
        TCONNECTION_TYPE type;
        const char* port;
    };
    const Case cases[] = {
        {1, TAMBLET_PARALLEL, "LPT1"}, {4, TAMBLET_PARALLEL, "LPT4"},
        {0x20, USB_CONNECTION, "USB0"}, {0x30, USB_CONNECTION, "USB0"},
        {0x2F, USB_CONNECTION, "USB15"}, {0x3F, USB_CONNECTION, "USB15"},
        {0x61, OSPREL_PARALLEL, "LPT1"}, {0x63, OSPREL_PARALLEL, "LPT3"},
        {0xB1, CORVEX_PARALLEL, "LPT1"}, {0xB3, CORVEX_PARALLEL, "LPT3"},
        {0xC1, SERIAL, "COM1"}, {0xC4, SERIAL, "COM4"},
        {0x40, ETHERNET, "1000"},
    };
    // The same link is rebound for every code without being released first, so each ConnectToDll
    // must succeed and must overwrite the type, port name and code left by the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        EXPECT_TRUE(link.ConnectToDll(c.code, "10.0.0.1", "1000", "115200"));
        EXPECT_EQ(link.ConnectionType, c.type);
        EXPECT_EQ(link.PortName, c.port);
        EXPECT_EQ(link.ConnectionCode, c.code);
    }
    // The address is checked once, after the loop, because every row passed the same text. An
    // empty sink shows that no valid code produced a report.
    EXPECT_EQ(link.IPAddress, "10.0.0.1");
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(LinkTest, InvalidInterfaceCodesReportAndStillBind) {
    // Each code sits just outside a valid range. Examples are $05 past LPT4, $41 past Ethernet
    // $40, $60 and $64 around $61-$63, and $C5 past COM4. $00 is below LPT1.
    for (uint8_t code : {0x00, 0x05, 0x41, 0x60, 0x64, 0xB0, 0xB4, 0xC0, 0xC5}) {
        SCOPED_TRACE(static_cast<int>(code));
        // Binding to $C3 (COM3) first leaves a known port name behind. The PortName check then
        // shows that an invalid code keeps that earlier name rather than clearing it.
        ASSERT_TRUE(link.ConnectToDll(0xC3, "", "", "115200"));
        sink.Clear();
        EXPECT_TRUE(link.ConnectToDll(code, "", "", "115200"));
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Invalid Connection Type"});
        EXPECT_EQ(link.ConnectionType, NO_CONNECTION);
        EXPECT_EQ(link.PortName, "COM3");  // an unknown code names no port of its own
        // The entry stays bound, so a bad interface code does not stop commands from reaching the
        // library.
        EXPECT_NE(port.ptDoCommand, nullptr);
        // The open command carries the code as it was given.
        FakeLibrary::Sent().clear();
        EXPECT_TRUE(link.OpenConnection());
        // The expected packet is the $55 prefix, the open command $F0 and then the raw invalid
        // code, so an unknown code is reported but still passed on unchanged to the interface.
        EXPECT_EQ(FakeLibrary::Last(3), (Bytes{0x55, 0xF0, code}));
    }
}

TEST_F(LinkTest, MissingLibraryOrEntryIsReported) {
    // This loader makes the bind fail to load the library at all. The second loader below loads it
    // but finds no do_command, and the two cases are told apart by their messages.
    bh::FakeDriverLoader absent(nullptr, false);
    {
        // The override lives only for this block, so the fixture's loader is active again after
        // it.
        bh::ScopedDriverLoader scoped(absent);
        EXPECT_FALSE(link.ConnectToDll(0x30, "", "", "115200"));
        EXPECT_EQ(sink.Last(), "Unable to Load libtamblets.so");
        EXPECT_EQ(port.ptDoCommand, nullptr);
        sink.Clear();
        bh::FakeDriverLoader no_entry(nullptr, true);
        bh::ScopedDriverLoader scoped2(no_entry);
        EXPECT_FALSE(link.ConnectToDll(0x30, "", "", "115200"));
        EXPECT_EQ(sink.Last(), "Unable to Load libtamblets.so: " + bh::DriverLibraryPath() + " has no do_command entry");
        // An operation on the unbound link says it once more, once.
        sink.Clear();
        EXPECT_FALSE(link.OpenConnection());
        EXPECT_FALSE(link.StopTarget());
        EXPECT_TRUE(link.CloseConnection());
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Unable to Load libtamblets.so: " + bh::DriverLibraryPath() +
                                                         " has no do_command entry"});
    }
}

TEST_F(LinkTest, ReleaseReturnsThePrefixOnlyWhenALibraryIsLoaded) {
    // Loaded: the release clears the handle and returns the prefix to $55.
    link.SetTargetIndex(3);
    // Releasing a loaded library clears both the handle and the port's entry, and puts the prefix
    // back to $55.
    link.DisconnectFromDll();
    EXPECT_EQ(link.DllHandle, nullptr);
    EXPECT_EQ(port.ptDoCommand, nullptr);
    EXPECT_EQ(link.TargetPrefix, 0x55);
    // Nothing loaded (the bind failed): there is nothing to release.
    bh::FakeDriverLoader absent(nullptr, false);
    bh::ScopedDriverLoader scoped(absent);
    EXPECT_FALSE(link.ConnectToDll(0x30, "", "", "115200"));
    link.SetTargetIndex(3);
    link.DisconnectFromDll();
    EXPECT_EQ(link.TargetPrefix, 0x58);
    EXPECT_EQ(port.ptDoCommand, nullptr);
}

TEST_F(LinkTest, CommandWithoutBoundEntryNeverCallsThrough) {
    // Releasing clears the port's entry while the link's settings stay, so ReconnectToDll below
    // can bind again.
    link.DisconnectFromDll();
    EXPECT_EQ(link.DllHandle, nullptr);
    FakeLibrary::Sent().clear();
    // The command fails before reaching the library: nothing is recorded, and only the "not hooked
    // up" message appears.
    EXPECT_FALSE(link.StopTarget());
    EXPECT_TRUE(FakeLibrary::Sent().empty());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"ptDoCommand not hooked up. DLL loaded?"});
    // The caller's check fails without a second message, and the reply no longer
    // reads as a clean one.
    EXPECT_FALSE(link.WaitForCommAndReport());
    uint8_t error = 0;
    link.ReplyStatus(error);
    EXPECT_NE(error, 0);
    EXPECT_EQ(sink.Count(), 1u);
    // Verify, register read and open all fail on the unbound link without sending anything. The
    // register read returns BAD_REGISTER_VALUE rather than a stale value.
    EXPECT_FALSE(link.VerifyConnection());
    EXPECT_EQ(link.ReadRegisterValue(0), BAD_REGISTER_VALUE);
    EXPECT_FALSE(link.OpenConnection());
    EXPECT_TRUE(link.CloseConnection());
    EXPECT_TRUE(FakeLibrary::Sent().empty());
    // Bound again, commands go through.
    ASSERT_TRUE(link.ReconnectToDll());
    EXPECT_TRUE(link.StopTarget());
    EXPECT_TRUE(link.WaitForCommAndReport());
    EXPECT_EQ(FakeLibrary::Sent().size(), 1u);
}

TEST_F(LinkTest, CpuSizeSurvivesRebinding) {
    // Only widths 32 and 64 are taken: 16 leaves CpuSize at 64. The width set before the rebind to
    // $31 survives it.
    link.SetCpuSize(64);
    EXPECT_TRUE(link.ConnectToDll(0x31, "", "", "115200"));
    EXPECT_EQ(link.CpuSize, 64);
    link.SetCpuSize(16);
    EXPECT_EQ(link.CpuSize, 64);
    link.SetCpuSize(32);
    EXPECT_EQ(link.CpuSize, 32);
}

TEST_F(LinkTest, InvalidBaudRateReportsAndFallsBack) {
    // The 9600 set here shows the fallback is the fixed 115200 rather than the earlier rate. The
    // bind still succeeds and the entry is hooked up.
    link.BaudRate = 9600;
    EXPECT_TRUE(link.ConnectToDll(0xC1, "", "", "fast"));
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"'fast' is not a valid integer value"});
    EXPECT_EQ(link.BaudRate, 115200u);
    EXPECT_NE(port.ptDoCommand, nullptr);
}

// ---------------------------------------------------------------------------
// Open and close

TEST_F(LinkTest, OpenClearsTheReplyAndChecksTheEcho) {
    // Filling the first reply bytes with $F0 makes byte 1 look like an echo of the open command.
    // The open must clear the reply before sending, so with no responder byte 1 reads 0 and the
    // open fails.
    std::memset(link.ReplyBuffer.data(), 0xF0, 8);
    FakeLibrary::Respond() = nullptr;  // the library answers nothing
    EXPECT_FALSE(link.OpenConnection());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Connect Failed"});
    EXPECT_EQ(link.ReplyBuffer[1], 0);
}

TEST_F(LinkTest, EthernetOpenCarriesAddressAndPort) {
    ASSERT_TRUE(link.ConnectToDll(0x40, "192.168.1.5", "6470", "115200"));
    FakeLibrary::Sent().clear();
    ASSERT_TRUE(link.OpenConnection());
    Bytes expected = {0x55, 0xF0, 0x40, 11};
    for (char c : std::string("192.168.1.5")) expected.push_back(static_cast<uint8_t>(c));
    expected.push_back(4);
    for (char c : std::string("6470")) expected.push_back(static_cast<uint8_t>(c));
    ASSERT_EQ(expected.size(), 20u);
    EXPECT_EQ(FakeLibrary::Last(20), expected);
}

TEST_F(LinkTest, EthernetTextsOver255CharactersAreRefused) {
    // Each text's length travels in one byte, so 256 characters cannot be sent. The open is
    // refused before any packet goes out, with a single message.
    ASSERT_TRUE(link.ConnectToDll(0x40, std::string(256, '1'), "6470", "115200"));
    FakeLibrary::Sent().clear();
    EXPECT_FALSE(link.OpenConnection());
    EXPECT_TRUE(FakeLibrary::Sent().empty());
    EXPECT_EQ(sink.Count(), 1u);
    ASSERT_TRUE(link.ConnectToDll(0x40, "1.2.3.4", std::string(300, '7'), "115200"));
    EXPECT_FALSE(link.OpenConnection());
    EXPECT_TRUE(FakeLibrary::Sent().empty());
    // 255 characters still fit.
    ASSERT_TRUE(link.ConnectToDll(0x40, std::string(255, '1'), "1", "115200"));
    EXPECT_TRUE(link.OpenConnection());
    EXPECT_EQ(FakeLibrary::Sent().back()[3], 255);
}

TEST_F(LinkTest, SerialOpenSendsTheBaudRate) {
    ASSERT_TRUE(link.ConnectToDll(0xC2, "", "", "115200"));
    FakeLibrary::Sent().clear();
    ASSERT_TRUE(link.OpenConnection());
    // A serial open sends two packets: the open, then command $02 with the rate. The bytes $00 $01
    // $C2 $00 are 115200 as a big-endian word (0x1C200 = 65536 + 49664).
    ASSERT_EQ(FakeLibrary::Sent().size(), 2u);
    EXPECT_EQ(FakeLibrary::Last(6), (Bytes{0x55, 0x02, 0x00, 0x01, 0xC2, 0x00}));
    // A baud rate the interface does not acknowledge.
    FakeLibrary::Respond() = [](const uint8_t* c, uint8_t* r) {
        if (c[1] == 0xF0) r[1] = 0xF0;
    };
    EXPECT_FALSE(link.OpenConnection());
    EXPECT_EQ(sink.Last(), "SetBaudRate Failed");
}

TEST_F(LinkTest, CloseWaitsOnTheBusyStatus) {
    // The status is busy for every read: one second of waits, and still True.
    ReplyWith(250, 0);
    EXPECT_TRUE(link.CloseConnection());
    EXPECT_EQ(clock.SleepCount(), 100u);
    EXPECT_EQ(clock.TotalSlept(), 1000u);
    // An answered close with an error byte of 250 ends the wait at once.
    bh::FakeClock fresh;
    bh::ScopedClock scoped(fresh);
    // Here the status is 4 and it is the error byte that holds 250. The close takes that as
    // answered and stops after one sleep. The last packet is the $1C close command.
    ReplyWith(4, 250);
    EXPECT_TRUE(link.CloseConnection());
    EXPECT_EQ(fresh.SleepCount(), 1u);
    EXPECT_EQ(FakeLibrary::Last(2), (Bytes{0x55, 0x1C}));
}

// ---------------------------------------------------------------------------
// Judging replies

TEST_F(LinkTest, StatusAndErrorPairsAreJudged) {
    struct Case {
        uint8_t status, error;
        bool ok;
        const char* message;
    };
    // A non-zero error is not always reported: 6/22 and $10/6 pass. The status texts follow the
    // highest set bit in these rows, e.g. $12 gives "Cable Disconnected". Status $08 with error 2
    // is reported through the status text, not the error text.
    const Case cases[] = {
        {0, 0, true, nullptr},
        {1, 0, true, nullptr},
        {4, 0, true, nullptr},
        {6, 22, true, nullptr},
        {0x10, 6, true, nullptr},
        {0x80, 0, true, nullptr},
        {4, 3, false, "Target Communications Error: PC to Target Cable Disconnected"},
        {0, 14, false, "Target Communications Error: Unknown BDM Error Code : 14"},
        {0, 31, false, "Target Communications Error: Unknown Error Type"},
        {2, 0, false, "Target Communication Status : Target Halted"},
        {0x12, 0, false, "Target Communication Status : Cable Disconnected"},
        {0x08, 2, false, "Target Communication Status : Target Power Failed"},
        {0x05, 0, false, "Target Communication Status : Target Stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.error));
        sink.Clear();
        ReplyWith(c.status, c.error);
        // StopTarget's own result is ignored here; the reply it leaves is what
        // WaitForCommAndReport judges.
        link.StopTarget();
        EXPECT_EQ(link.WaitForCommAndReport(), c.ok);
        if (c.message) {
            EXPECT_EQ(sink.Texts(), std::vector<std::string>{c.message});
        }
        else EXPECT_EQ(sink.Count(), 0u);
    }
}

TEST_F(LinkTest, BusyReplyIsReReadAHundredTimes) {
    ReplyWith(250, 0);
    link.StopTarget();
    int rereads = 0;
    // The hook runs once per re-read of the busy reply. The test expects exactly 100 re-reads
    // before the timeout message, and no packet is resent while waiting.
    link.ReReadHookForTest = [&](int) { ++rereads; };
    EXPECT_FALSE(link.WaitForCommAndReport());
    EXPECT_EQ(rereads, 100);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"No response from Target, Connection Timed Out"});
    EXPECT_EQ(FakeLibrary::Sent().size(), 1u);  // nothing sent while waiting
}

TEST_F(LinkTest, ReplyCompletedDuringTheWaitIsJudged) {
    ReplyWith(250, 0);
    link.StopTarget();
    // The hook's argument is the zero-based re-read index. Changing the reply at index 49 stands
    // for the library finishing during the wait, and the wait then judges the new status instead
    // of timing out.
    link.ReReadHookForTest = [&](int n) {
        if (n == 49) {  // the library finishes before re-read 50
            link.ReplyBuffer[2] = 2;
            link.ReplyBuffer[3] = 0;
        }
    };
    EXPECT_FALSE(link.WaitForCommAndReport());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Target Communication Status : Target Halted"});
    sink.Clear();
    // Sending again restores the busy reply from the responder. This time only the status becomes
    // 4 and the error stays 0, so the wait ends clean and silent.
    link.StopTarget();
    link.ReReadHookForTest = [&](int n) {
        if (n == 49) link.ReplyBuffer[2] = 4;
    };
    EXPECT_TRUE(link.WaitForCommAndReport());
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(LinkTest, VerifyConnectionLooksAtCableInterfaceAndError) {
    const struct {
        uint8_t status, error;
        bool ok;
    } cases[] = {{4, 0, true}, {0, 0, true}, {0x10, 0, false}, {0x80, 0, false}, {4, 6, false}, {250, 0, false}};
    for (const auto& c : cases) {
        ReplyWith(c.status, c.error);
        EXPECT_EQ(link.VerifyConnection(), c.ok) << int(c.status) << "/" << int(c.error);
    }
    EXPECT_EQ(sink.Count(), 0u);
}

TEST(LinkTexts, EveryErrorAndStatusText) {
    const std::pair<int, const char*> errors[] = {
        {1, "Unknown Error"}, {2, "Target Power Failed"}, {3, "PC to Target Cable Disconnected"},
        {4, "Unable to put Target into Background Mode"}, {5, "Target Being Held in Reset"},
        {6, "Interface Not Initialized"}, {7, "Target Memory Write Verify Failure"},
        {8, "Register Buffer Error"}, {9, "Invalid Register Code"}, {10, "Not Implemented"},
        {11, "Clocks Frozen"}, {12, "Processor Running"}, {13, "Unknown Command"}, {17, "Bus Error"},
        {18, "Command Checksum Error"}, {19, "Illegal Command"}, {20, "Invalid Parameter Value"},
        {21, "Internal Processing Error"}, {22, "Flash Error"}, {23, "Invalid CPU"}, {24, "BDM Error"},
        {25, "Buffer Full"}, {30, "Command Timeout"}, {26, "Unknown Error Type"}, {29, "Unknown Error Type"},
        {255, "Unknown Error Type"}, {0, "Unknown BDM Error Code : 0"}, {15, "Unknown BDM Error Code : 15"},
        {16, "Unknown BDM Error Code : 16"},
    };
    // Codes 26 to 29 and 255 share the general unknown text, while 0, 15 and 16 are reported with
    // their number.
    for (const auto& [code, text] : errors)
        EXPECT_EQ(TTargetComm::BDMErrorText(static_cast<uint8_t>(code)), text) << code;
    // Combined bits read as their highest set bit in these rows: $03 gives "Target Halted" and $FF
    // gives "Interface Not Initialized".
    const std::pair<int, const char*> statuses[] = {
        {0, "Target Running"}, {1, "Chip in Reset"}, {2, "Target Halted"}, {4, "Target Stopped"},
        {8, "Target Power Failed"}, {0x10, "Cable Disconnected"}, {0x20, "Checkstop"}, {0x40, "Monitor Mode"},
        {0x80, "Interface Not Initialized"}, {0x03, "Target Halted"}, {0xFF, "Interface Not Initialized"},
    };
    for (const auto& [status, text] : statuses)
        EXPECT_EQ(TTargetComm::BDMStatusText(static_cast<uint8_t>(status)), text) << status;

    // This test has no fixture, so it installs its own sink and builds a link. The Display calls
    // add the "Target Communications Error: " and "Target Communication Status : " prefixes to the
    // static texts.
    bh::RecordingSink sink;
    bh::ScopedMessageSink scoped(sink);
    TParallelComm port;
    TTargetComm link(&port);
    link.DisplayBDMError(17);
    link.DisplayBDMStatus(0);
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"Target Communications Error: Bus Error",
                                                      "Target Communication Status : Target Running"}));
}

// ---------------------------------------------------------------------------
// Reply data

TEST_F(LinkTest, RegisterReplyValuesAreReversedIntoHostOrder) {
    // A $30 register reply holds a byte count at [4] and big-endian words from [5]. The expected
    // values assume a little-endian host: each 4-byte word is reversed, so bytes 11 22 33 44
    // become 0x11223344.
    const uint8_t reply[] = {0, 0x30, 4, 0, 8, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(link.ReplyBuffer.data(), reply, sizeof reply);
    uint32_t two[2] = {};
    EXPECT_EQ(link.ReplyData(reinterpret_cast<uint8_t*>(two), sizeof two), 8u);
    EXPECT_EQ(two[0], 0x11223344u);
    EXPECT_EQ(two[1], 0x55667788u);
    // At width 64 the same 8 bytes are reversed as one 64-bit value instead of two words.
    link.SetCpuSize(64);
    uint64_t one = 0;
    EXPECT_EQ(link.ReplyData(reinterpret_cast<uint8_t*>(&one), sizeof one), 8u);
    EXPECT_EQ(one, 0x1122334455667788ull);
}

TEST_F(LinkTest, RegisterReplyCountZeroMeans256Bytes) {
    link.ReplyBuffer[1] = 0x30;
    link.ReplyBuffer[4] = 0;
    // A count byte of 0 stands for 256 bytes. With byte i at [5+i], reversing each 4-byte word
    // puts byte 3 at dest[0] and byte 252 at dest[255].
    for (int i = 0; i < 256; ++i) link.ReplyBuffer[5 + i] = static_cast<uint8_t>(i);
    std::array<uint8_t, 256> dest{};
    EXPECT_EQ(link.ReplyData(dest), 256u);
    EXPECT_EQ(dest[0], 3);
    EXPECT_EQ(dest[255], 252);
    // A smaller destination gets only the whole values that fit.
    uint8_t small[10] = {};
    // Ten bytes hold only two whole 4-byte values, so 8 bytes are copied.
    EXPECT_EQ(link.ReplyData(small, sizeof small), 8u);
}

TEST_F(LinkTest, MemoryReplyDataIsClampedToTheDestination) {
    // A $32 memory reply is copied in order, without reversal. It is clamped to both the count
    // (200) and the destination (16), and bytes past the count stay 0.
    link.ReplyBuffer[1] = 0x32;
    link.ReplyBuffer[4] = 200;
    for (int i = 0; i < 200; ++i) link.ReplyBuffer[5 + i] = static_cast<uint8_t>(i + 1);
    uint8_t dest[300] = {};
    EXPECT_EQ(link.ReplyData(dest, sizeof dest), 200u);
    EXPECT_EQ(dest[199], 200);
    EXPECT_EQ(dest[200], 0);
    uint8_t small[16] = {};
    EXPECT_EQ(link.ReplyData(small, sizeof small), 16u);
    EXPECT_EQ(small[15], 16);
}

TEST_F(LinkTest, BigMemoryReplyDataFollowsTheAddressWidth) {
    // A $41 reply carries a 16-bit length at [8..9] and data from [10]. At width 64 the header is
    // 4 bytes longer: the length sits at [12..13] and the data starts at [14].
    link.ReplyBuffer[1] = 0x41;
    link.ReplyBuffer[8] = 0x00;
    link.ReplyBuffer[9] = 0x03;
    link.ReplyBuffer[10] = 0xAA;
    link.ReplyBuffer[11] = 0xBB;
    link.ReplyBuffer[12] = 0xCC;
    uint8_t dest[8] = {};
    EXPECT_EQ(link.ReplyData(dest, sizeof dest), 3u);
    EXPECT_EQ(dest[2], 0xCC);
    link.SetCpuSize(64);
    link.ReplyBuffer[12] = 0x00;
    link.ReplyBuffer[13] = 0x01;
    link.ReplyBuffer[14] = 0x5A;
    EXPECT_EQ(link.ReplyData(dest, sizeof dest), 1u);
    EXPECT_EQ(dest[0], 0x5A);
    // A length beyond the buffer, or beyond the destination, is clamped.
    link.ReplyBuffer[12] = 0xFF;
    link.ReplyBuffer[13] = 0xFF;
    std::vector<uint8_t> big(70000);
    EXPECT_EQ(link.ReplyData(big.data(), big.size()), PARALLEL_BUFFER_SIZE - 14);
    TReplyDataArray reply_data{};
    EXPECT_EQ(link.ReplyData(reply_data), REPLY_DATA_SIZE);
}

TEST_F(LinkTest, OtherRepliesGive252Bytes) {
    // Any other command returns 252 bytes starting at reply[4]: dest[0] is the $7F stored there.
    link.ReplyBuffer[1] = 0x12;
    link.ReplyBuffer[4] = 0x7F;
    uint8_t dest[300] = {};
    EXPECT_EQ(link.ReplyData(dest, sizeof dest), 252u);
    EXPECT_EQ(dest[0], 0x7F);
}

TEST_F(LinkTest, ReadRegisterValueNeedsAStoppedCleanReply) {
    // The reply is stopped and clean with 8 data bytes. ReadRegisterValue(5) sends $30 for
    // registers 5..5. It reads the first 4 bytes at width 32 and all 8 at width 64.
    FakeLibrary::Respond() = [](const uint8_t* c, uint8_t* r) {
        r[1] = c[1];
        r[2] = 4;
        r[3] = 0;
        r[4] = 8;
        const uint8_t v[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
        std::memcpy(&r[5], v, 8);
    };
    EXPECT_EQ(link.ReadRegisterValue(5), 0x12345678u);
    EXPECT_EQ(FakeLibrary::Last(6), (Bytes{0x55, 0x30, 0, 5, 0, 5}));
    link.SetCpuSize(64);
    EXPECT_EQ(link.ReadRegisterValue(5), 0x123456789ABCDEF0ull);
    // Status 6, error 9 and a busy reply each give BAD_REGISTER_VALUE, and none of them is
    // reported.
    ReplyWith(6, 0);
    EXPECT_EQ(link.ReadRegisterValue(5), BAD_REGISTER_VALUE);
    ReplyWith(4, 9);
    EXPECT_EQ(link.ReadRegisterValue(5), BAD_REGISTER_VALUE);
    ReplyWith(250, 0);
    EXPECT_EQ(link.ReadRegisterValue(5), BAD_REGISTER_VALUE);
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(LinkTest, GetVersionReadsTwoBytes) {
    // Only the echo and reply[4..5] are written. GetVersion reads those two bytes as the
    // big-endian value $0105.
    FakeLibrary::Respond() = [](const uint8_t* c, uint8_t* r) {
        r[1] = c[1];
        r[4] = 0x01;
        r[5] = 0x05;
    };
    EXPECT_EQ(link.GetVersion(), 0x0105);
}

// ---------------------------------------------------------------------------
// Packets that would not fit are refused, never sent malformed

TEST_F(LinkTest, OversizedPacketsAreRefused) {
    // The buffers are large enough for every row, so a refusal can come only from the link's size
    // checks.
    std::vector<uint8_t> data(70000, 0);
    std::vector<uint32_t> chain(300, 1);
    // Each row is a size the link must refuse. The 64-bit big-memory rows refuse 4 bytes less than
    // the 32-bit ones (16487 against 16491, 16488 against 16492). Chain counts of 0 and 202 and a
    // register width of 2 are also refused.
    const struct {
        const char* name;
        int cpu_size;
        std::function<bool()> send;
    } cases[] = {
        {"WriteRegister 64 x 4", 32, [&] { return link.WriteRegister(0, 4, 64, data.data()); }},
        {"WriteRegister 32 x 8", 64, [&] { return link.WriteRegister(0, 8, 32, data.data()); }},
        {"WriteRegister width 2", 32, [&] { return link.WriteRegister(0, 2, 1, data.data()); }},
        {"ReadMemory 256", 32, [&] { return link.ReadMemory(0, 1, 256); }},
        {"ReadMemory64 300", 64, [&] { return link.ReadMemory64(0, 1, 300); }},
        {"WriteMemory 256", 32, [&] { return link.WriteMemory(0, 1, 0, 256, data.data()); }},
        {"WriteMemory64 256", 64, [&] { return link.WriteMemory(0, 1, 0, 256, data.data()); }},
        {"WriteBigMemory 16491", 32, [&] { return link.WriteBigMemory(0, 1, 0, 0, 16491, data.data()); }},
        {"WriteBigMemory64 16487", 64, [&] { return link.WriteBigMemory(0, 1, 0, 0, 16487, data.data()); }},
        {"WriteBigMemory 65536", 32, [&] { return link.WriteBigMemory(0, 1, 0, 0, 65536, data.data()); }},
        {"ReadBigMemory 16492", 32, [&] { return link.ReadBigMemory(0, 1, 0, 16492); }},
        {"ReadBigMemory64 16488", 64, [&] { return link.ReadBigMemory(0, 1, 0, 16488); }},
        {"TargetSpecific 16498", 32, [&] { return link.TargetSpecific(16498, data.data()); }},
        {"InitializeTargetChain 0", 32, [&] { return link.InitializeTargetChain(1, 0, chain.data()); }},
        {"InitializeTargetChain 202", 32, [&] { return link.InitializeTargetChain(1, 202, chain.data()); }},
    };
    ReplyWith(4, 0);
    // A clean reply is put in the buffer first. This shows that a refused command replaces it: the
    // wait then fails silently, and ReplyStatus gives error 20, whose text is "Invalid Parameter
    // Value".
    link.StopTarget();  // a clean reply is in the buffer
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.SetCpuSize(c.cpu_size);
        FakeLibrary::Sent().clear();
        sink.Clear();
        EXPECT_FALSE(c.send());
        EXPECT_TRUE(FakeLibrary::Sent().empty());
        ASSERT_EQ(sink.Count(), 1u);
        // rfind with position 0 only matches at the start, so this checks that the message begins
        // with the prefix.
        EXPECT_EQ(sink.Last().rfind("Command not sent: ", 0), 0u) << sink.Last();
        // The older clean reply is not taken for this command's success.
        EXPECT_FALSE(link.WaitForCommAndReport());
        EXPECT_EQ(sink.Count(), 1u);
        uint8_t error = 0;
        link.ReplyStatus(error);
        EXPECT_EQ(error, 20);
    }
}
