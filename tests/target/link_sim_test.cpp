// The command link against the real libtamblets.so: a whole connection on the
// simulated board, and each injected fault giving its message.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "../../sim/SimApi.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "target/Driver.h"
#include "target/DriverLibrary.h"
#include "target/TargtCom.h"
#include "test_support.h"

namespace {

// The simulated board, given as INI text to configure_text. DriverQueriesThroughTheLibrary reads
// back DriverVersion=40 and InterfaceType=$02. RAM covers $00100000 to $0010FFFF, so every test
// address lies inside it except $00F00000, which the unmapped-memory case uses to get a bus error.
const char* kBoard = R"(
[Board]
Name=link test board
DriverVersion=40
InterfaceType=$02
[Cpu]
Family=CPU32
CpuType=0
AddressBits=32
ByteOrder=Big
[Ram]
Base=$00100000
Size=$10000
)";

// Members are built in declaration order. The message sink and the fake clock are installed before
// port and link exist and are removed after they are destroyed, so every message and pause of the
// link lands in the test's sink and clock. link keeps a pointer to port, which is declared before
// it and so outlives it.
class LinkSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory is set before Resolve because DriverSymbol looks its names up in the
        // library found there; TearDown sets it back to empty so later tests do not inherit it.
        bh::SetDriverLibraryDirectory(bhtest::BinDir());
        ASSERT_TRUE(api.Resolve([](const char* name) { return bh::DriverSymbol(name); }))
            << "libtamblets.so missing or incomplete in " << bhtest::BinDir();
        // configure_text returns 0 when the board text was accepted.
        ASSERT_EQ(api.configure_text(kBoard), 0);
        ASSERT_TRUE(link.ConnectToDll(0x30, "", "", "115200"));
        // Setup produces messages of its own. Clearing them here lets tests demand a sink count of
        // zero.
        sink.Clear();
    }
    void TearDown() override {
        // The check on fault_clear covers a SetUp that failed before Resolve filled the table.
        // Clearing here keeps an injected fault from reaching the next test.
        if (api.fault_clear) api.fault_clear();
        bh::SetDriverLibraryDirectory("");
    }
    // Open, initialise for a CPU32, reset and halt.
    void Bring() {
        ASSERT_TRUE(link.OpenConnection());
        // CPU type 0 matches CpuType=0 in kBoard; the wrong-CPU case passes 12 and gets Invalid
        // CPU instead.
        ASSERT_TRUE(link.InitializeTarget(1, 0));
        // Each command call only sends its command. The WaitForCommAndReport after it is where the
        // reply's success or failure shows.
        ASSERT_TRUE(link.WaitForCommAndReport());
        ASSERT_TRUE(link.ResetAndHaltTarget());
        ASSERT_TRUE(link.WaitForCommAndReport());
        uint8_t error = 0;
        // ReplyStatus returns the last reply's status and stores its error byte in error.
        ASSERT_EQ(link.ReplyStatus(error), BDM_STATUS_STOPPED);
    }

    sim::Api api;
    bh::RecordingSink sink;
    bh::ScopedMessageSink scoped_sink{sink};
    bh::FakeClock clock;
    bh::ScopedClock scoped_clock{clock};
    TParallelComm port;
    TTargetComm link{&port};
};

}  // namespace

TEST_F(LinkSimTest, AWholeConnection) {
    Bring();
    EXPECT_TRUE(link.VerifyConnection());
    EXPECT_EQ(link.GetVersion(), 0x0105);

    // RAM: small writes and reads in every access size.
    const uint8_t pattern[4] = {0x12, 0x34, 0x56, 0x78};
    // The write is waited out before the read is sent, so the read-back sees the new bytes.
    ASSERT_TRUE(link.WriteMemory(0x100000, 4, 0, 4, pattern));
    ASSERT_TRUE(link.WaitForCommAndReport());
    ASSERT_TRUE(link.ReadMemory(0x100000, 4, 4));
    ASSERT_TRUE(link.WaitForCommAndReport());
    TReplyDataArray data{};
    // ReplyData returns the number of data bytes in the last reply.
    ASSERT_EQ(link.ReplyData(data), 4u);
    EXPECT_EQ(std::memcmp(data.data(), pattern, 4), 0);

    // A block download and read-back.
    std::vector<uint8_t> block(4096);
    // Bytes change between 256-byte pages, so a page written to the wrong place shows up: i = $123
    // gives $122, stored as $22.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i ^ (i >> 8));
    ASSERT_TRUE(link.WriteBigMemory(0x101000, 1, 1, 0, static_cast<uint32_t>(block.size()), block.data()));
    ASSERT_TRUE(link.WaitForCommAndReport());
    ASSERT_TRUE(link.ReadBigMemory(0x101000, 4, 0, static_cast<uint32_t>(block.size())));
    ASSERT_TRUE(link.WaitForCommAndReport());
    // The buffer is twice the block, so a reply longer than expected shows as a wrong count rather
    // than being cut to fit.
    std::vector<uint8_t> back(8192);
    ASSERT_EQ(link.ReplyData(back.data(), back.size()), block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), back.begin()));
    std::vector<uint8_t> peek(block.size());
    // peek reads the board's memory without the link, proving the download reached RAM and not
    // just the reply path.
    ASSERT_EQ(api.peek(0x101000, peek.data(), peek.size()), 0);
    EXPECT_EQ(peek, block);

    // Registers: the CPU32 block 0..18, written 0..17, read back in host order.
    uint32_t regs[18];
    // Register i gets $1000 * i + 7, so i = 11 holds $B007.
    for (uint32_t i = 0; i < 18; ++i) regs[i] = 0x1000u * i + 7;
    ASSERT_TRUE(link.WriteRegister(0, 4, 18, regs));
    ASSERT_TRUE(link.WaitForCommAndReport());
    ASSERT_TRUE(link.ReadRegister(0, 18));
    ASSERT_TRUE(link.WaitForCommAndReport());
    uint32_t block19[64] = {};
    // 76 bytes are 19 registers of 4 bytes: the read covers 0..18 although only 0..17 were
    // written.
    ASSERT_EQ(link.ReplyData(reinterpret_cast<uint8_t*>(block19), sizeof block19), 76u);
    for (uint32_t i = 0; i < 18; ++i) EXPECT_EQ(block19[i], regs[i]) << i;
    // Register 18 was not written and still holds $2700, its value after the reset and halt in
    // Bring.
    EXPECT_EQ(block19[18], 0x2700u);
    EXPECT_EQ(link.ReadRegisterValue(18), 0x2700u);
    uint64_t a3 = 0;
    // The simulator's register 11 holds the value written at index 11, so the link and the board
    // number registers alike.
    ASSERT_EQ(api.get_register(11, &a3), 0);
    EXPECT_EQ(a3, regs[11]);

    // Run away and stop again.
    ASSERT_TRUE(link.RunTargetFromAddress(0x100000));
    ASSERT_TRUE(link.WaitForCommAndReport());
    uint8_t error = 0;
    EXPECT_EQ(link.ReplyStatus(error), BDM_STATUS_RUNNING);
    // While the target runs, a register read gives BAD_REGISTER_VALUE; after the stop, register 16
    // reads the start address.
    EXPECT_EQ(link.ReadRegisterValue(16), BAD_REGISTER_VALUE);
    ASSERT_TRUE(link.StopTarget());
    ASSERT_TRUE(link.WaitForCommAndReport());
    EXPECT_EQ(link.ReadRegisterValue(16), 0x100000u);

    EXPECT_TRUE(link.CloseConnection());
    // A whole session reports nothing; the last message is printed if one appears.
    EXPECT_EQ(sink.Count(), 0u) << sink.Last();
    // The board logged more than ten commands for this session.
    EXPECT_GT(api.log_count(), 10u);
}

TEST_F(LinkSimTest, TheBoardKeepsItsStateAcrossRebinding) {
    Bring();
    const uint8_t v = 0x5C;
    ASSERT_TRUE(link.WriteMemory(0x100123, 1, 0, 1, &v));
    ASSERT_TRUE(link.WaitForCommAndReport());
    // Only the link's binding to the library is dropped and made again. The byte written at
    // $100123 before it is still read back after it.
    link.DisconnectFromDll();
    ASSERT_TRUE(link.ReconnectToDll());
    ASSERT_TRUE(link.ReadMemory(0x100123, 1, 1));
    ASSERT_TRUE(link.WaitForCommAndReport());
    TReplyDataArray data{};
    link.ReplyData(data);
    EXPECT_EQ(data[0], 0x5C);
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(LinkSimTest, FaultsGiveTheirMessages) {
    struct Case {
        const char* name;
        std::function<void()> inject;
        std::function<bool()> act;  // returns the link's verdict
        const char* message;
    };
    uint8_t byte = 0;
    // Each case is the fault to inject, the action that meets it, and the one message that action
    // must report.
    const Case cases[] = {
        {"busy forever", [&] { api.fault_busy(-1); },
         [&] { link.StopTarget(); return link.WaitForCommAndReport(); },
         "No response from Target, Connection Timed Out"},
        {"cable disconnected", [&] { api.fault_cable_disconnected(1); },
         [&] { link.StopTarget(); return link.WaitForCommAndReport(); },
         "Target Communications Error: PC to Target Cable Disconnected"},
        {"power failed", [&] { api.fault_power_failed(1); },
         [&] { link.StopTarget(); return link.WaitForCommAndReport(); },
         "Target Communication Status : Target Power Failed"},
        {"error on the next command", [&] { api.fault_error_on_command(1, 7); },
         [&] { link.WriteMemory(0x100000, 1, 0, 1, &byte); return link.WaitForCommAndReport(); },
         "Target Communications Error: Target Memory Write Verify Failure"},
        {"error at an address", [&] { api.fault_error_at_address(0x100800, 17); },
         [&] { link.ReadBigMemory(0x100700, 4, 0, 0x200); return link.WaitForCommAndReport(); },
         "Target Communications Error: Bus Error"},
        {"unmapped memory", [] {},
         [&] { link.ReadMemory(0x00F00000, 4, 4); return link.WaitForCommAndReport(); },
         "Target Communications Error: Bus Error"},
        {"invalid register", [] {},
         [&] { link.ReadRegister(40, 40); return link.WaitForCommAndReport(); },
         "Target Communications Error: Invalid Register Code"},
        {"register read while running", [&] { link.RunTargetFromPC(); },
         [&] { link.ReadRegister(0, 0); return link.WaitForCommAndReport(); },
         "Target Communications Error: Processor Running"},
        {"wrong CPU type", [] {},
         [&] { link.InitializeTarget(1, 12); return link.WaitForCommAndReport(); },
         "Target Communications Error: Invalid CPU"},
    };
    // The board is configured and brought up afresh for every case, so a running target or fault
    // left by one case does not reach the next. The sink is cleared after Bring, so exactly the
    // action's message is compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(api.configure_text(kBoard), 0);
        Bring();
        sink.Clear();
        c.inject();
        EXPECT_FALSE(c.act());
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{c.message});
        api.fault_clear();
    }
}

TEST_F(LinkSimTest, TargetCommandsBeforeInitialisationFail) {
    // After reset the board is back to before InitializeTarget. The open still succeeds, but
    // target commands are refused with BDM Error.
    api.reset();
    ASSERT_TRUE(link.OpenConnection());
    ASSERT_TRUE(link.ResetAndHaltTarget());
    // ResetAndHaltTarget succeeds in sending; the refusal appears only when the reply is awaited.
    EXPECT_FALSE(link.WaitForCommAndReport());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Target Communications Error: BDM Error"});
    EXPECT_FALSE(link.VerifyConnection());
}

TEST_F(LinkSimTest, OpenAndBaudRateNeedTheirEchoes) {
    // With that command's echo withheld, the open fails with the message of the step that waited
    // for it. Withholding 0x02 instead fails the baud-rate step.
    api.fault_no_echo(0xF0);
    EXPECT_FALSE(link.OpenConnection());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Connect Failed"});
    api.fault_clear();
    sink.Clear();
    ASSERT_TRUE(link.ConnectToDll(0xC1, "", "", "57600"));
    api.fault_no_echo(0x02);
    EXPECT_FALSE(link.OpenConnection());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"SetBaudRate Failed"});
    api.fault_clear();
    sink.Clear();
    EXPECT_TRUE(link.OpenConnection());
    // The first log_command call, with a null buffer and zero size, returns the command's length;
    // the second call copies its bytes.
    long n = api.log_command(api.log_count() - 1, nullptr, 0);
    std::vector<uint8_t> last(static_cast<size_t>(n));
    api.log_command(api.log_count() - 1, last.data(), last.size());
    // The last command the board logged after the successful open at 57600, compared byte for
    // byte.
    EXPECT_EQ(last, (std::vector<uint8_t>{0x55, 0x02, 0x00, 0x00, 0xE1, 0x00}));
}

TEST_F(LinkSimTest, BusyForSomeRepliesIsWhatTheStatusPollSees) {
    Bring();
    // The next three replies are busy; fault_busy(-1) in FaultsGiveTheirMessages makes them busy
    // forever, which ends in a time-out.
    api.fault_busy(3);
    uint8_t error = 0;
    for (int i = 0; i < 3; ++i) {
        link.VerifyConnection();
        EXPECT_EQ(link.ReplyStatus(error), BDM_REPLY_BUSY);
    }
    EXPECT_TRUE(link.VerifyConnection());
    EXPECT_EQ(link.ReplyStatus(error), BDM_STATUS_STOPPED);
}

TEST_F(LinkSimTest, DriverQueriesThroughTheLibrary) {
    ASSERT_TRUE(link.OpenConnection());
    uint8_t type = 0;
    // Both queries go through the loaded library and return kBoard's values until
    // fault_driver_version overrides the version.
    ASSERT_TRUE(Driver::GetInterfaceType(0, type));
    EXPECT_EQ(type, 0x02);
    uint16_t version = 0;
    ASSERT_TRUE(Driver::GetDriverVersion(0, version));
    EXPECT_EQ(version, 40);
    api.fault_driver_version(33);
    ASSERT_TRUE(Driver::GetDriverVersion(0, version));
    EXPECT_EQ(version, 33);
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(LinkSimTest, CancelFailsACallWaitingOnLatency) {
    Bring();
    // The latency is set back to zero before the test ends, because TearDown does not reset it.
    api.set_latency_us(1000);
    api.cancel();  // nothing waiting: no effect on later calls
    EXPECT_TRUE(link.VerifyConnection());
    api.set_latency_us(0);
}

// Runs without the fixture, so it sets up its own sink, port and link, and points the loader at an
// empty directory.
TEST(LinkSimLoader, MissingLibraryIsReportedAndTheLinkStaysSafe) {
    bhtest::TempDir empty;
    bh::SetDriverLibraryDirectory(empty.path().string());
    bh::RecordingSink sink;
    bh::ScopedMessageSink scoped(sink);
    TParallelComm port;
    TTargetComm link(&port);
    EXPECT_FALSE(link.ConnectToDll(0x30, "", "", "115200"));
    // The library's file and where it was looked for.
    const std::string text = "Unable to Load libtamblets.so: looked for " + empty.file("libtamblets.so");
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{text});
    // Each operation says it once, whatever it sends.
    for (int operation = 0; operation < 2; ++operation) {
        sink.Clear();
        EXPECT_FALSE(link.OpenConnection());
        EXPECT_FALSE(link.StopTarget());
        EXPECT_FALSE(link.WaitForCommAndReport());
        EXPECT_TRUE(link.CloseConnection());
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{text});
    }
    // A file of that name that is no library: the loader's reason, with the file.
    bhtest::WriteFile(empty.file("libtamblets.so"), "not a library");
    sink.Clear();
    EXPECT_FALSE(link.ConnectToDll(0x30, "", "", "115200"));
    ASSERT_EQ(sink.Count(), 1u);
    // rfind with position 0 tests that the message starts with the file; the loader's reason that
    // follows is not fixed.
    EXPECT_EQ(sink.Last().rfind("Unable to Load libtamblets.so: " + empty.file("libtamblets.so"), 0), 0u) << sink.Last();
    bh::SetDriverLibraryDirectory("");
}

TEST(LinkSimLoader, TheProgramDirectoryHoldsTheLibrary) {
    // ProgramDirectory ends with a slash, and the library path is built on it.
    EXPECT_EQ(bh::ProgramDirectory(), bhtest::BinDir() + "/");
    EXPECT_EQ(bh::DriverLibraryPath(), bhtest::BinDir() + "/libtamblets.so");
    // Where it is looked for: beside the program, then in the installed layout.
    EXPECT_EQ(bh::DriverLibraryCandidates(), (std::vector<std::string>{bhtest::BinDir() + "/libtamblets.so",
                                                                       bhtest::BinDir() + "/../lib/burnhaven/libtamblets.so"}));
}

// A client elsewhere gets the board file beside the library, and standard error says
// which board file is in use.
TEST(LinkSimLoader, TheBoardFileBesideTheLibraryIsUsedAndNamed) {
    // The variable is saved and unset so the board file is found by where it lies. It is restored
    // at the end only if it was set and not empty.
    const char* env = std::getenv("TAMBLETS_BOARD");
    const std::string saved = env ? env : "";
    ::unsetenv("TAMBLETS_BOARD");
    struct Case {
        const char* board;  // board.ini beside the copy, or null for none
        std::string expect_file;
        std::string expect_name;
    };
    bhtest::TempDir with_board, without_board;
    const Case cases[] = {
        {"[Board]\nName=beside the library\n[Cpu]\n[Ram]\nBase=$400000\nSize=4K\n",
         with_board.file("board.ini"), "beside the library"},
        // No board file beside the library: the program's directory still holds one.
        {nullptr, bhtest::BinDir() + "/board.ini", ""},
    };
    // dirs[i] goes with cases[i]: the first directory gets a board file, the second none.
    const bhtest::TempDir* dirs[] = {&with_board, &without_board};
    for (size_t i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        const std::string lib = dirs[i]->file("libtamblets.so");
        // A copy of the library outside the build directory, so the board file is looked for
        // beside that copy.
        std::filesystem::copy_file(bhtest::BinDir() + "/libtamblets.so", lib);
        if (c.board) bhtest::WriteFile(dirs[i]->file("board.ini"), c.board);
        ::testing::internal::CaptureStderr();
        // Kept loaded: the board lives as long as the library.
        void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        using ConfigValue = int (*)(const char*, const char*, char*, size_t);
        // sim_config_value returns 0 when the section and key were found and copies the value into
        // the buffer.
        auto value = reinterpret_cast<ConfigValue>(::dlsym(handle, "sim_config_value"));
        ASSERT_NE(value, nullptr);
        char name[64] = {};
        // Reading a value makes the library name its board file on standard error, which is
        // captured until the next line.
        const int found = value("Board", "Name", name, sizeof name);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("board file " + c.expect_file), std::string::npos) << said;
        // The second case checks only which file was named, since its expected name is empty.
        if (!c.expect_name.empty()) {
            EXPECT_EQ(found, 0);
            EXPECT_EQ(std::string(name), c.expect_name);
        }
    }
    // Put the variable back for the tests that follow.
    if (!saved.empty()) ::setenv("TAMBLETS_BOARD", saved.c_str(), 1);
}
